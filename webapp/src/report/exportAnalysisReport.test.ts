import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeTransport, type FakeTransport } from '../shell/fake';
import { setTransport } from '../shell/transport';
import { describeReportExport, exportAnalysisReport, fileUrlForPath, type ReportExport } from './exportAnalysisReport';

// 'reserving': saved under the first free name, as the shell does, and
// reported a moment later.
type DownloadAnswer = { ok: boolean; file?: string; message?: string } | 'silent' | 'reserving';

// A shell whose report writer refuses an existing name, as the back end
// does, and whose download answer is scripted.
function shellWith(options: { open: 'ok' | 'refused'; download: DownloadAnswer; written?: Set<string> }) {
  const written = options.written ?? new Set<string>();
  const transport: FakeTransport = createFakeTransport('main', {
    write_temp_file: ({ filename }) => {
      const name = String(filename);
      if (written.has(name)) throw 'Failed to create analysis report: File exists (os error 17)';
      written.add(name);
      return `/tmp/${name}`;
    },
    'plugin:opener|open_url': () => {
      if (options.open === 'refused') throw 'Not allowed to open url: not in the opener scope';
      return null;
    },
  });
  const clicks: string[] = [];
  const saved = new Set<string>();
  const reserve = (name: string) => {
    let file = name;
    for (let n = 1; saved.has(file); n++) file = name.replace(/\.html$/, ` (${n}).html`);
    saved.add(file);
    return file;
  };
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    const requested = this.download;
    clicks.push(requested);
    const answer = options.download;
    if (answer === 'reserving') {
      const file = reserve(requested);
      setTimeout(() => transport.deliver('download-finished', { requested, ok: true, file }), 0);
    } else if (answer !== 'silent') {
      queueMicrotask(() => transport.deliver('download-finished', { requested, ...answer }));
    }
  });
  setTransport(transport);
  return { transport, clicks, written };
}

beforeEach(() => {
  URL.createObjectURL = vi.fn(() => 'blob:app://localhost/report');
  URL.revokeObjectURL = vi.fn();
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

afterEach(() => {
  setTransport(null);
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const NOW = () => 1765700000123;

describe('exportAnalysisReport', () => {
  it.each<{ name: string; open: 'ok' | 'refused'; download: DownloadAnswer; want: ReportExport; downloads: number }>([
    { name: 'written and opened', open: 'ok', download: { ok: true, file: 'x' },
      want: { kind: 'opened', path: '/tmp/interview-analysis-1765700000123.html' }, downloads: 0 },
    { name: 'opening refused, downloaded under a new name', open: 'refused',
      download: { ok: true, file: 'interview-analysis-1765700000123 (1).html' },
      want: { kind: 'downloaded', file: 'interview-analysis-1765700000123 (1).html' }, downloads: 1 },
    { name: 'opening refused and the download failed', open: 'refused', download: { ok: false, message: 'No space left' },
      want: { kind: 'saved', path: '/tmp/interview-analysis-1765700000123.html' }, downloads: 1 },
  ])('$name', async ({ open, download, want, downloads }) => {
    const { clicks, transport } = shellWith({ open, download });
    await expect(exportAnalysisReport('## Summary', NOW)).resolves.toEqual(want);
    expect(clicks).toHaveLength(downloads);
    expect(transport.listenerCount('download-finished')).toBe(0);
  });

  it('writes an escaped document under the report name', async () => {
    const { transport } = shellWith({ open: 'ok', download: 'silent' });
    await exportAnalysisReport('<script>alert(1)</script>', NOW);
    const write = transport.calls.find((call) => call.cmd === 'write_temp_file')!;
    expect(write.args.filename).toBe('interview-analysis-1765700000123.html');
    expect(write.args.content).toContain('<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>');
    expect(write.args.content).not.toContain('<script>');
    expect(transport.calls.find((call) => call.cmd === 'plugin:opener|open_url')!.args.url)
      .toBe('file:///tmp/interview-analysis-1765700000123.html');
  });

  it('a second export in the same millisecond is not written over the first but downloaded', async () => {
    const written = new Set<string>();
    shellWith({ open: 'ok', download: { ok: true, file: 'interview-analysis-1765700000123.html' }, written });
    const first = await exportAnalysisReport('first', NOW);
    const second = await exportAnalysisReport('second', NOW);
    expect(first.kind).toBe('opened');
    expect(second).toEqual({ kind: 'downloaded', file: 'interview-analysis-1765700000123.html' });
    expect(describeReportExport(second)).toBe('✓ Report saved to Downloads as interview-analysis-1765700000123.html');
  });

  it('two exports started together in the same millisecond are each told their own file', async () => {
    shellWith({ open: 'refused', download: 'reserving' });
    const outcomes = await Promise.all([exportAnalysisReport('first', NOW), exportAnalysisReport('second', NOW)]);
    expect(outcomes).toEqual([
      { kind: 'downloaded', file: 'interview-analysis-1765700000123.html' },
      { kind: 'downloaded', file: 'interview-analysis-1765700000123 (1).html' },
    ]);
  });

  it('reports a failure when neither the write nor the download works', async () => {
    const written = new Set(['interview-analysis-1765700000123.html']);
    shellWith({ open: 'ok', download: { ok: false, message: 'Permission denied' }, written });
    const outcome = await exportAnalysisReport('text', NOW);
    expect(outcome).toEqual({ kind: 'failed', reason: 'Permission denied' });
    expect(describeReportExport(outcome)).toBe('Report not saved: Permission denied');
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:app://localhost/report');
  });

  it('gives up on a download the shell never reports', async () => {
    vi.useFakeTimers();
    const { transport } = shellWith({ open: 'refused', download: 'silent', written: new Set(['interview-analysis-1765700000123.html']) });
    const outcome = exportAnalysisReport('text', NOW);
    await vi.advanceTimersByTimeAsync(15000);
    await expect(outcome).resolves.toEqual({ kind: 'failed', reason: 'The download did not finish' });
    expect(transport.listenerCount('download-finished')).toBe(0);
  });

  it('ignores the end of another download', async () => {
    const { transport } = shellWith({ open: 'refused', download: 'silent', written: new Set(['interview-analysis-1765700000123.html']) });
    const outcome = exportAnalysisReport('text', NOW);
    await vi.waitFor(() => expect(transport.listenerCount('download-finished')).toBe(1));
    transport.deliver('download-finished', { requested: 'other.html', ok: false, message: 'no' });
    transport.deliver('download-finished', { requested: 'interview-analysis-1765700000123.html', ok: true, file: 'r.html' });
    await expect(outcome).resolves.toEqual({ kind: 'downloaded', file: 'r.html' });
  });
});

describe('fileUrlForPath', () => {
  it.each([
    ['C:\\Users\\a b\\AppData\\Local\\Temp\\r.html', 'file:///C:/Users/a b/AppData/Local/Temp/r.html'],
    ['/tmp/r.html', 'file:///tmp/r.html'],
  ])('%s', (path, want) => expect(fileUrlForPath(path)).toBe(want));
});
