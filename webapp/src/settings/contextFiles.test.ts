import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ContextFile } from '../conversation';
import { cleanContextText, uploadContextFiles } from './contextFiles';

const readers = vi.hoisted(() => ({ extractPdfText: vi.fn(), extractDocxText: vi.fn() }));
vi.mock('../documents', () => readers);

const file = (name: string, content: string | number = 'text') =>
  typeof content === 'number'
    ? Object.defineProperty(new File(['x'], name), 'size', { value: content })
    : new File([content], name);

function effects() {
  const alerts: string[] = [];
  const lists: ContextFile[][] = [];
  const reading: (string | null)[] = [];
  return {
    alerts, lists, reading,
    io: { notify: (m: string) => alerts.push(m), setReading: (n: string | null) => reading.push(n), onContextFilesChange: (l: ContextFile[]) => lists.push(l) },
  };
}

beforeEach(() => {
  readers.extractPdfText.mockReset().mockResolvedValue('pdf text');
  readers.extractDocxText.mockReset().mockResolvedValue('docx text');
});

describe('cleanContextText', () => {
  it.each([
    ['  body  ', 'body'],
    ['a\n\n\n\n\n\nb', 'a\n\nb'],
    ['a\n\nb\n\n\nc', 'a\n\nb\n\nc'],
    ['a\r\n\r\n\r\nb', 'a\r\n\r\n\r\nb'],
  ])('%j → %j', (raw, clean) => expect(cleanContextText(raw)).toBe(clean));
});

describe('uploadContextFiles', () => {
  it.each([
    { name: 'CV.PDF', reader: 'pdf', content: 'pdf text' },
    { name: 'resume.pdf', reader: 'pdf', content: 'pdf text' },
    { name: 'Resume.DocX', reader: 'docx', content: 'docx text' },
    { name: 'notes.md', reader: 'text', content: 'text' },
  ])('reads $name with the $reader reader', async ({ name, content }) => {
    const e = effects();
    await uploadContextFiles([file(name)], [], e.io);
    expect(e.lists).toEqual([[{ name, content }]]);
    expect(e.reading).toEqual([name, null]);
  });

  it('adds the first of two files chosen at once and refuses the second', async () => {
    const e = effects();
    await uploadContextFiles([file('a.txt', 'first'), file('b.txt', 'second')], [], e.io);
    expect(e.lists).toEqual([[{ name: 'a.txt', content: 'first' }]]);
    expect(e.alerts).toEqual(['Maximum 1 context files allowed.']);
  });

  it('refuses a 12 MB PDF before reading and goes on with the next file', async () => {
    const e = effects();
    await uploadContextFiles([file('big.pdf', 12 * 1048576), file('cv.txt', 'cv')], [], e.io);
    expect(readers.extractPdfText).not.toHaveBeenCalled();
    expect(e.alerts).toEqual(['big.pdf is too large (12.0MB). Please use a PDF under 10MB.']);
    expect(e.lists).toEqual([[{ name: 'cv.txt', content: 'cv' }]]);
  });

  it('cuts a long text file to 20000 characters after clean-up and says how much was cut', async () => {
    const e = effects();
    await uploadContextFiles([file('long.txt', `${'a'.repeat(19_000)}\n\n\n\n${'b'.repeat(2_000)}`)], [], e.io);
    expect(e.lists[0][0].content).toBe(`${'a'.repeat(19_000)}\n\n${'b'.repeat(998)}`);
    expect(e.alerts).toEqual([
      `long.txt is too long and was truncated: ${(1_002).toLocaleString()} characters were cut from the END of the file. Shorten it or split it if the last section matters.`,
    ]);
  });

  it('takes a PDF the reader already cut to 20000 without an alert', async () => {
    readers.extractPdfText.mockResolvedValue('p'.repeat(20_000));
    const e = effects();
    await uploadContextFiles([file('cv.pdf')], [], e.io);
    expect(e.lists[0][0].content).toHaveLength(20_000);
    expect(e.alerts).toEqual([]);
  });

  it.each([
    { name: 'blank text', setup: () => undefined, chosen: file('empty.txt', ' \n '), alert: 'No text found in empty.txt. The file may be image-only.' },
    { name: 'a reader error', setup: () => readers.extractPdfText.mockRejectedValue(new Error('bad XRef')), chosen: file('cv.pdf'), alert: 'Failed to parse cv.pdf: bad XRef' },
    { name: 'a thrown text', setup: () => readers.extractDocxText.mockRejectedValue('zip'), chosen: file('cv.docx'), alert: 'Failed to parse cv.docx: Unknown error' },
  ])('adds nothing on $name', async ({ setup, chosen, alert }) => {
    setup();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const e = effects();
    await uploadContextFiles([chosen], [], e.io);
    expect(e.lists).toEqual([]);
    expect(e.alerts).toEqual([alert]);
    expect(e.reading).toEqual([chosen.name, null]);
  });

  it('refuses a file when the list is already full', async () => {
    const e = effects();
    await uploadContextFiles([file('b.txt')], [{ name: 'a.txt', content: 'a' }], e.io);
    expect(e.lists).toEqual([]);
    expect(e.alerts).toEqual(['Maximum 1 context files allowed.']);
  });
});
