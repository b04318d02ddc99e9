export { invoke } from './core';
export { listen, emit, emitTo } from './event';
export type { EventCallback, UnlistenFn } from './event';
export { getCurrentWindow, currentWindowLabel, AppWindow } from './window';
export { openUrl } from './opener';
export { exit, relaunch } from './process';
export { hasNativeBridge } from './transport';
