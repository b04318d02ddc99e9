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

// The shell rejects with its message as a plain string. Callers get an Error
// carrying that text, so the message reaches whatever shows the failure.
export function shellError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  if (typeof reason === 'string') return new Error(reason);
  const message = (reason as { message?: unknown } | null | undefined)?.message;
  return new Error(typeof message === 'string' ? message : String(reason));
}

async function settled<T>(call: () => Promise<T>): Promise<T> {
  try {
    return await call();
  } catch (reason) {
    throw shellError(reason);
  }
}

const guarded = new WeakMap<Transport, Transport>();

function withErrors(raw: Transport): Transport {
  let wrapped = guarded.get(raw);
  if (!wrapped) {
    wrapped = {
      label: raw.label,
      invoke: (cmd, args) => settled(() => raw.invoke(cmd, args)),
      listen: (event, handler) => raw.listen(event, handler),
      emit: (event, payload) => settled(() => raw.emit(event, payload)),
      emitTo: (target, event, payload) => settled(() => raw.emitTo(target, event, payload)),
    };
    guarded.set(raw, wrapped);
  }
  return wrapped;
}

// The bridge (or the test override), rejecting only with Errors.
export function getTransport(): Transport {
  const raw = override ?? window.__VELKARO__;
  if (!raw) throw new Error('The native bridge is not available in this page');
  return withErrors(raw);
}

export function hasNativeBridge(): boolean {
  return override !== null || window.__VELKARO__ !== undefined;
}

// Tests only: route every call to `transport` (null restores the bridge).
export function setTransport(transport: Transport | null): void {
  override = transport;
}
