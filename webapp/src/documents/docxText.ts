import { MAX_FILE_CHARS } from '../conversation/limits';

// The raw text of a Word document, up to the context file limit. The library
// is loaded on first use.
export async function extractDocxText(file: Blob): Promise<string> {
  const { default: mammoth } = await import('mammoth');
  const arrayBuffer = await file.arrayBuffer();
  const { value } = await mammoth.extractRawText({ arrayBuffer });
  const text = value.trim();
  if (text === '') throw new Error('No extractable text found in document');
  return text.slice(0, MAX_FILE_CHARS);
}
