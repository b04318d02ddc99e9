import type { EventCallback, Transport, UnlistenFn } from './transport';

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeTransport extends Transport {
  readonly calls: { cmd: string; args: Record<string, unknown> }[];
  // Delivers an event to this page's listeners, as the back end would.
  deliver(event: string, payload?: unknown): void;
  listenerCount(event: string): number;
}

// A transport for tests: commands answer from `handlers` (a thrown value
// becomes the rejection), events are delivered by hand.
export function createFakeTransport(label = 'main', handlers: Record<string, Handler> = {}): FakeTransport {
  const listeners = new Map<string, Set<EventCallback>>();
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const deliver = (event: string, payload: unknown = null) => {
    for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload });
  };
  const transport: FakeTransport = {
    label,
    calls,
    async invoke(cmd, args) {
      const named = (args ?? {}) as Record<string, unknown>;
      calls.push({ cmd, args: named });
      const handler = handlers[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return handler(named);
    },
    listen(event, handler): UnlistenFn {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)?.delete(handler);
    },
    async emit(event, payload) {
      calls.push({ cmd: 'plugin:event|emit', args: { event, payload } });
      deliver(event, payload);
    },
    async emitTo(target, event, payload) {
      calls.push({ cmd: 'plugin:event|emit_to', args: { target, event, payload } });
      if (target === label) deliver(event, payload);
    },
    deliver,
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
  };
  return transport;
}

// What a capture session invokes besides its start, each answered at once.
export const CAPTURE_SESSION_COMMANDS: Record<string, Handler> = {
  check_audio_permissions: () => ({ mic: 'authorized', screen_recording: true }),
  stop_interview_deepgram: () => null,
  stop_velk_interview_deepgram: () => null,
  end_snip_mode: () => null,
  set_audio_token: () => null,
  debug_log: () => null,
};
