import { invokeCommand } from './commands';
import { invoke } from './core';

export function exit(code = 0): Promise<void> {
  return invoke('plugin:process|exit', { code });
}

// Starts the app anew (after an update is installed).
export function relaunch(): Promise<void> {
  return invoke('plugin:process|restart');
}

// Ends the app. A refusal can only be logged: the caller's view is all there is.
export function quitApp(): void {
  invokeCommand('quit').catch((error: unknown) => console.error('quit failed:', error));
}
