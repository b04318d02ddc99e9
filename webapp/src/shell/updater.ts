import { invoke } from './core';
import { listen } from './event';

// A newer version the update feed offers.
export interface Update {
  version: string;
  currentVersion: string;
  date: string | null;
  notes: string | null;
}

// Download progress, as the back end reports it to the calling page.
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

// Asks the feed for a version newer than the running one; null when there is none.
export function check(): Promise<Update | null> {
  return invoke<Update | null>('plugin:updater|check');
}

let nextChannel = 1;

// Downloads the update the last check found, has its signature and version
// checked and hands over to its installer, which waits for the app to end
// (the restart that follows only ends it). `onEvent` hears Started, Progress
// and Finished; the promise settles once the installer has taken over (or
// failed, with its reason).
export async function downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
  if (!onEvent) return invoke<void>('plugin:updater|download_and_install');
  const channel = nextChannel++;
  const unlisten = await listen<DownloadEvent>(`updater-progress-${channel}`, (e) => onEvent(e.payload));
  try {
    await invoke<void>('plugin:updater|download_and_install', { onEvent: channel });
  } finally {
    unlisten();
  }
}
