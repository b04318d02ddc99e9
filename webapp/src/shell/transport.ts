// The one place that reaches the native bridge. Everything else imports the
// wrappers of this folder, so tests can swap in a fake transport.

export type EventCallback<T = unknown> = (event: { event: string; payload: T }) => void;
export type UnlistenFn = () => void;

export interface Transport {
  readonly label: string;
  invoke(cmd: string, args?: Record<string, unknown> | ArrayBuffer | Uint8Array): Promise<unknown>;
  listen(event: string, handler: EventCallback): UnlistenFn;
  emit(event: string, payload?: unknown): Promise<unknown>;
  emitTo(target: string, event: string, payload?: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    __VELKARO__?: Transport;
  }
}

let override: Transport | null = null;

export function getTransport(): Transport {
  if (override) return override;
  const bridge = window.__VELKARO__;
  if (!bridge) throw new Error('The native bridge is not available in this page');
  return bridge;
}

export function hasNativeBridge(): boolean {
  return override !== null || window.__VELKARO__ !== undefined;
}

// Tests only: route every call to `transport` (null restores the bridge).
export function setTransport(transport: Transport | null): void {
  override = transport;
}
