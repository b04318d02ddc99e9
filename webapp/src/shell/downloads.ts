import { getTransport } from './transport';

// What the shell reports once a download started by this page has ended.
export interface DownloadResult {
  ok: boolean;
  // The file name it was saved under (ok), or why it failed.
  file?: string;
  message?: string;
}

interface DownloadFinishedPayload extends DownloadResult {
  requested: string;
}

export const DOWNLOAD_FINISHED_EVENT = 'download-finished';

// Starts listening for the end of the download that will be offered under
// `requestedName`; call before starting it. `result` settles once, with a
// failure when nothing is heard within `timeoutMs`.
export function watchDownload(requestedName: string, timeoutMs: number): { result: Promise<DownloadResult>; cancel(): void } {
  let unlisten: () => void = () => {};
  let settle: (result: DownloadResult) => void = () => {};
  const result = new Promise<DownloadResult>((resolve) => {
    settle = (outcome) => {
      unlisten();
      clearTimeout(timer);
      resolve(outcome);
    };
  });
  unlisten = getTransport().listen(DOWNLOAD_FINISHED_EVENT, ({ payload }) => {
    const report = payload as Partial<DownloadFinishedPayload> | null;
    if (!report || report.requested !== requestedName) return;
    settle({ ok: report.ok === true, file: report.file, message: report.message });
  });
  const timer = setTimeout(() => settle({ ok: false, message: 'The download did not finish' }), timeoutMs);
  return { result, cancel: () => settle({ ok: false, message: 'cancelled' }) };
}
