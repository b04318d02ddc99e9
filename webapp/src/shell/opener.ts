import { invoke } from './core';

// Opens a web, mail or phone address with the system's default handler.
export function openUrl(url: string): Promise<void> {
  return invoke('plugin:opener|open_url', { url });
}
