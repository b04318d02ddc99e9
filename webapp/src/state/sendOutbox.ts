// Sends composed by the main window on their way to the conversation, first
// in, first out. Sends made while no conversation is attached wait here.
export type SendRequest =
  | { kind: 'text'; id: number; text: string }
  | { kind: 'image'; id: number; images: readonly string[]; text: string };

export type SendConsumer = (send: SendRequest) => void;

export interface SendOutbox {
  push(send: SendRequest): void;
  // Takes the waiting sends in order and every later one; returns the detach.
  attach(consumer: SendConsumer): () => void;
}

export function createSendOutbox(): SendOutbox {
  const waiting: SendRequest[] = [];
  let consumer: SendConsumer | null = null;
  return {
    push(send) {
      if (consumer) consumer(send);
      else waiting.push(send);
    },
    attach(next) {
      consumer = next;
      while (consumer === next && waiting.length > 0) next(waiting.shift()!);
      return () => {
        if (consumer === next) consumer = null;
      };
    },
  };
}
