import { MAX_FILE_CHARS } from '../conversation/limits';

// The legacy build carries its own polyfills; the modern one expects
// language features that not every web view we ship on has yet.
type PdfJs = typeof import('pdfjs-dist/legacy/build/pdf.mjs');

let loading: Promise<PdfJs> | null = null;

// Loaded on first use, with its worker served from the app's own files.
function loadPdfJs(): Promise<PdfJs> {
  loading ??= Promise.all([
    import('pdfjs-dist/legacy/build/pdf.mjs'),
    import('pdfjs-dist/legacy/build/pdf.worker.min.mjs?url'),
  ]).then(([pdfjs, worker]) => {
    pdfjs.GlobalWorkerOptions.workerSrc = new URL(worker.default, window.location.href).href;
    return pdfjs;
  }).catch((error: unknown) => {
    loading = null;
    throw error;
  });
  return loading;
}

interface TextPiece {
  str?: string;
  hasEOL?: boolean;
}

function pageText(items: readonly TextPiece[]): string {
  let text = '';
  for (const item of items) {
    if (typeof item.str !== 'string') continue;
    text += item.hasEOL ? `${item.str}\n` : item.str;
  }
  return text.trim();
}

interface TextPage {
  streamTextContent(): ReadableStream<{ items: unknown[] }>;
}

// Read by hand: the library's getTextContent iterates the stream with
// `for await`, and WebKit's streams are not async-iterable.
async function textItems(page: TextPage): Promise<TextPiece[]> {
  const reader = page.streamTextContent().getReader();
  const items: TextPiece[] = [];
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return items;
    items.push(...(value.items as TextPiece[]));
  }
}

// The text of a PDF, page by page, up to the context file limit. Reading
// stops once the limit is reached, so a long document is not read to its end.
export async function extractPdfText(file: Blob): Promise<string> {
  const pdfjs = await loadPdfJs();
  const data = new Uint8Array(await file.arrayBuffer());
  const document = await pdfjs.getDocument({ data }).promise;
  try {
    const pages: string[] = [];
    let collected = 0;
    for (let number = 1; number <= document.numPages && collected < MAX_FILE_CHARS; number += 1) {
      const page = await document.getPage(number);
      const text = pageText(await textItems(page));
      page.cleanup();
      if (text === '') continue;
      pages.push(text);
      collected += text.length;
    }
    const text = pages.join('\n\n');
    if (text.trim() === '') throw new Error('No extractable text found in PDF');
    return text.slice(0, MAX_FILE_CHARS);
  } finally {
    // Releasing the worker's copy can fail once the worker is gone; the text is
    // already read by then.
    document.destroy().catch((error: unknown) => console.warn('[documents] Could not release the PDF:', error));
  }
}
