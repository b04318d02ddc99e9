import { emit, listen, type UnlistenFn } from './event';
import type { AudioPermissionStatus } from './commands';

export type BackendStatus = 'starting' | 'connecting' | 'streaming' | 'stopped' | 'error';
export interface AudioStatusPayload { status: BackendStatus; message?: string }
export interface SpeechFinalPayload { confidence: number; speaker: number }
export type { AudioPermissionStatus };

// The event catalogue: each event's payload. Events that carry nothing have
// a null payload.
export interface EventCatalogue {
  'audio-status': AudioStatusPayload;
  'transcription-chunk': string;
  'deepgram-interim': string;
  'speech-final': SpeechFinalPayload;
  'speech-started': null;
  'utterance-end': null;
  'mic-transcription-chunk': string;
  'mic-interim': string;
  'snip-shown': null;
  'snip-ended': null;
  'deep-link-auth': string;
  'toggle-recording-ui': null;
  'discard-session-ui': null;
  'start-snip-ui': null;
  'snip-result': string;
}

export type EventName = keyof EventCatalogue;
export type EventHandlers = { [E in EventName]?: (payload: EventCatalogue[E]) => void };

export function listenTo<E extends EventName>(event: E, handler: (payload: EventCatalogue[E]) => void): Promise<UnlistenFn> {
  return listen<EventCatalogue[E]>(event, (e) => handler(e.payload));
}

export function emitEvent<E extends EventName>(event: E, payload: EventCatalogue[E]): Promise<void> {
  return emit(event, payload);
}

// Subscribes every handler and returns one function that removes them all.
// Removing before the subscriptions have settled removes each as it settles,
// so an early unmount leaves no listener behind.
export function subscribeAll(handlers: EventHandlers): () => void {
  let removed = false;
  const unlistens: UnlistenFn[] = [];
  for (const [event, handler] of Object.entries(handlers) as [EventName, (payload: unknown) => void][]) {
    listen(event, (e) => handler(e.payload)).then(
      (unlisten) => {
        if (removed) unlisten();
        else unlistens.push(unlisten);
      },
      (error: unknown) => console.error(`[events] listen ${event} failed:`, error),
    );
  }
  return () => {
    removed = true;
    for (const unlisten of unlistens.splice(0)) unlisten();
  };
}

// Subscribes the named events once; each delivery goes to the handler that
// `handlers.current` holds at that moment, so the handlers may change on
// every render without a gap in which events are lost.
export function subscribeLatest(names: readonly EventName[], handlers: { readonly current: EventHandlers }): () => void {
  const delegating: Record<string, (payload: unknown) => void> = {};
  for (const name of names) {
    delegating[name] = (payload) => (handlers.current[name] as ((payload: unknown) => void) | undefined)?.(payload);
  }
  return subscribeAll(delegating as EventHandlers);
}
