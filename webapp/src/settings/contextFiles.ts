import { MAX_FILE_CHARS, MAX_FILES, type ContextFile } from '../conversation';
import { extractDocxText, extractPdfText } from '../documents';

export const MAX_PDF_BYTES = 10 * 1024 * 1024;
export const CONTEXT_FILE_ACCEPT = '.pdf,.docx,.txt,.md,.csv,.json';

type Reader = (file: File) => Promise<string>;

async function readAsText(file: File): Promise<string> {
  try {
    return await file.text();
  } catch {
    throw new Error('Failed to read file');
  }
}

// By the lower-cased name, so "CV.PDF" goes to the PDF reader and not into
// the context as binary read as text.
function readerFor(name: string): Reader {
  const lower = name.toLowerCase();
  if (lower.endsWith('.pdf')) return extractPdfText;
  if (lower.endsWith('.docx')) return extractDocxText;
  return readAsText;
}

// Trimmed, with no more than one blank line in a row.
export const cleanContextText = (text: string) => text.trim().replace(/\n{3,}/g, '\n\n');

export interface UploadEffects {
  // A message for the user, shown in the page.
  notify: (message: string) => void;
  // The file being read, or null once it is done.
  setReading: (name: string | null) => void;
  onContextFilesChange: (files: ContextFile[]) => void;
}

// Reads the files chosen in one go, in order, into the context list. Each
// addition builds on this choice's own list: the caller's `contextFiles`
// stays what it was until the next render.
export async function uploadContextFiles(files: readonly File[], contextFiles: readonly ContextFile[], effects: UploadEffects): Promise<void> {
  let list = [...contextFiles];
  for (const file of files) {
    if (list.length >= MAX_FILES) {
      effects.notify(`Maximum ${MAX_FILES} context files allowed.`);
      return;
    }
    const pdf = file.name.toLowerCase().endsWith('.pdf');
    if (pdf && file.size > MAX_PDF_BYTES) {
      effects.notify(`${file.name} is too large (${(file.size / 1048576).toFixed(1)}MB). Please use a PDF under 10MB.`);
      continue;
    }
    effects.setReading(file.name);
    try {
      const raw = await readerFor(file.name)(file);
      if (raw.trim() === '') {
        effects.notify(`No text found in ${file.name}. The file may be image-only.`);
        continue;
      }
      let content = cleanContextText(raw);
      if (content.length > MAX_FILE_CHARS) {
        const cut = content.length - MAX_FILE_CHARS;
        content = content.slice(0, MAX_FILE_CHARS);
        effects.notify(`${file.name} is too long and was truncated: ${cut.toLocaleString()} characters were cut from the END of the file. Shorten it or split it if the last section matters.`);
      }
      list = [...list, { name: file.name, content }];
      effects.onContextFilesChange(list);
    } catch (error) {
      console.error(`[settings] Failed to process ${file.name}:`, error);
      const message = error instanceof Error && error.message ? error.message : 'Unknown error';
      effects.notify(`Failed to parse ${file.name}: ${message}`);
    } finally {
      effects.setReading(null);
    }
  }
}
