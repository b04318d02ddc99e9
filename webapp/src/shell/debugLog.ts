import { invokeCommand } from './commands';

// Writes a diagnostic line to the console and to the back end's log, where
// it appears under [ui]. A failing invocation is ignored.
export function debugLog(line: string): void {
  console.log(line);
  invokeCommand('debug_log', { msg: line }).catch(() => {});
}
