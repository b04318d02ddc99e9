export { ROLE_TEMPLATES } from './roleTemplates';
export type { RoleTemplate } from './roleTemplates';
export { extractPdfText } from './pdfText';
export { extractDocxText } from './docxText';
