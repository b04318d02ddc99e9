import { getTransport, type EventCallback, type UnlistenFn } from './transport';

export type { EventCallback, UnlistenFn };

// Subscribes to an event sent to this window (or to every window).
export async function listen<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  return getTransport().listen(event, handler as EventCallback);
}

// Sends an event to every window's page.
export async function emit(event: string, payload?: unknown): Promise<void> {
  await getTransport().emit(event, payload);
}

export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await getTransport().emitTo(target, event, payload);
}
