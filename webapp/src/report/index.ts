export { exportAnalysisReport, describeReportExport } from './exportAnalysisReport';
export type { ReportExport } from './exportAnalysisReport';
export { markdownToReportHtml } from './markdownToReportHtml';
export { buildReportDocument, reportFileName } from './reportDocument';
