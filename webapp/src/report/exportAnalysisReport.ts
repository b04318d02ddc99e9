import { invoke, openUrl } from '../shell';
import { watchDownload } from '../shell/downloads';
import { buildReportDocument, reportFileName } from './reportDocument';

// How an export ended, so that the panel can say what really happened.
export type ReportExport =
  | { kind: 'opened'; path: string }
  | { kind: 'downloaded'; file: string }
  // Written to the temporary folder, but neither opened nor downloaded.
  | { kind: 'saved'; path: string }
  | { kind: 'failed'; reason: string };

// A blob download of a few megabytes ends well within this.
const DOWNLOAD_TIMEOUT_MS = 15000;

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function fileUrlForPath(path: string): string {
  return `file:///${path.replace(/\\/g, '/').replace(/^\/+/, '')}`;
}

async function downloadReport(document: string, now: () => number): Promise<{ ok: true; file: string } | { ok: false; reason: string }> {
  const name = reportFileName(now());
  const url = URL.createObjectURL(new Blob([document], { type: 'text/html' }));
  const watch = watchDownload(name, DOWNLOAD_TIMEOUT_MS);
  try {
    const link = window.document.createElement('a');
    link.href = url;
    link.download = name;
    link.click();
    const result = await watch.result;
    return result.ok ? { ok: true, file: result.file ?? name } : { ok: false, reason: result.message ?? 'unknown error' };
  } catch (error) {
    watch.cancel();
    return { ok: false, reason: errorText(error) };
  } finally {
    // Released only once the download has ended: the web view reads the
    // object after the click returns.
    URL.revokeObjectURL(url);
  }
}

// The export under way, if any. The shell names a finished download only by
// the name the page asked for, so two exports of one name (in the same
// millisecond) must not overlap: each would take the other's outcome.
let lastExport: Promise<unknown> = Promise.resolve();

// Writes the report to the temporary folder and opens it; when either
// step fails the page downloads it instead. Exports run one after another.
// Never rejects.
export function exportAnalysisReport(analysis: string, now: () => number = Date.now): Promise<ReportExport> {
  const run = lastExport.then(() => exportOnce(analysis, now));
  lastExport = run;
  return run;
}

async function exportOnce(analysis: string, now: () => number): Promise<ReportExport> {
  const document = buildReportDocument(analysis, new Date(now()));
  let written: string | null = null;
  try {
    written = await invoke<string>('write_temp_file', { filename: reportFileName(now()), content: document });
    await openUrl(fileUrlForPath(written));
    console.info('[report] opened', written);
    return { kind: 'opened', path: written };
  } catch (error) {
    console.info(written ? '[report] cannot open the report:' : '[report] cannot write the report:', errorText(error));
  }
  const downloaded = await downloadReport(document, now);
  if (downloaded.ok) {
    console.info('[report] downloaded as', downloaded.file);
    return { kind: 'downloaded', file: downloaded.file };
  }
  console.info('[report] download failed:', downloaded.reason);
  if (written) return { kind: 'saved', path: written };
  return { kind: 'failed', reason: downloaded.reason };
}

// The line the panel shows for an export's outcome.
export function describeReportExport(outcome: ReportExport): string {
  switch (outcome.kind) {
    case 'opened': return '✓ Report opened';
    case 'downloaded': return `✓ Report saved to Downloads as ${outcome.file}`;
    case 'saved': return `✓ Report saved to ${outcome.path}`;
    case 'failed': return `Report not saved: ${outcome.reason}`;
  }
}
