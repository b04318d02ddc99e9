import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { MAX_FILE_CHARS } from '../conversation/limits';
import { extractDocxText } from './docxText';
import { extractPdfText } from './pdfText';

// Records which pages each document read opens.
const pagesOpened = vi.hoisted(() => [] as number[]);
vi.mock('pdfjs-dist/legacy/build/pdf.mjs', async (importOriginal) => {
  const pdfjs = await importOriginal<typeof import('pdfjs-dist/legacy/build/pdf.mjs')>();
  const getDocument: typeof pdfjs.getDocument = (source) => {
    const task = pdfjs.getDocument(source);
    void task.promise.then((document) => {
      const getPage = document.getPage.bind(document);
      document.getPage = (number) => {
        pagesOpened.push(number);
        return getPage(number);
      };
    }, () => {});
    return task;
  };
  return { ...pdfjs, getDocument };
});

// The app bundles the library's browser build (the one that reads an
// ArrayBuffer); the tests use the same.
vi.mock('mammoth', async () => {
  const browserBuild = await import('mammoth/mammoth.browser.js');
  return { default: browserBuild.default };
});

const fixture = (name: string) => new File([readFileSync(join(import.meta.dirname, 'fixtures', name))], name);

beforeAll(async () => {
  // Tests run the PDF worker's code on the main thread.
  (globalThis as { pdfjsWorker?: unknown }).pdfjsWorker = await import('pdfjs-dist/legacy/build/pdf.worker.mjs');
});

describe('extractPdfText', () => {
  it.each([
    { name: 'text.pdf', want: 'Jane Doe\nSenior Engineer\n\nPage two text' },
    { name: 'mixed.pdf', want: 'First page\n\nThird page' },
  ])('$name', async ({ name, want }) => {
    expect(await extractPdfText(fixture(name))).toBe(want);
  });

  it('stops reading at the page that reaches the limit and cuts to exactly the limit', async () => {
    pagesOpened.length = 0;
    const text = await extractPdfText(fixture('long.pdf'));
    expect(text).toHaveLength(MAX_FILE_CHARS);
    expect(text.startsWith('p01 l01 xxx')).toBe(true);
    // About 4,500 characters a page: page 5 reaches the limit, page 6 is never opened.
    expect(pagesOpened).toEqual([1, 2, 3, 4, 5]);
  });

  it.each([
    { name: 'scanned pages only', file: () => fixture('image-only.pdf'), message: 'No extractable text found in PDF' },
    { name: 'not a PDF at all', file: () => new File(['plain text, not a PDF'], 'fake.pdf'), message: /PDF/ },
  ])('fails on $name', async ({ file, message }) => {
    await expect(extractPdfText(file())).rejects.toThrow(message);
  });
});

describe('extractDocxText', () => {
  it('reads the raw text', async () => {
    expect(await extractDocxText(fixture('text.docx'))).toBe('Jane Doe\n\nSenior Engineer at Example Corp');
  });

  it('cuts a long document to the limit', async () => {
    const { default: mammoth } = await import('mammoth');
    const read = vi.spyOn(mammoth, 'extractRawText').mockResolvedValue({ value: `  ${'w'.repeat(25000)}`, messages: [] });
    expect(await extractDocxText(fixture('text.docx'))).toBe('w'.repeat(MAX_FILE_CHARS));
    read.mockRestore();
  });

  it.each([
    { name: 'blank.docx', message: 'No extractable text found in document' },
    { name: 'damaged.docx', message: /zip/i },
  ])('fails on $name', async ({ name, message }) => {
    await expect(extractDocxText(fixture(name))).rejects.toThrow(message);
  });
});
