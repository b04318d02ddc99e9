import { NetworkError } from './errors';
import { isIncompleteJson } from './jsonPrefix';

export type StreamItem = Record<string, unknown>;
export type ItemMapping = (item: StreamItem) => string | undefined;

const DATA_PREFIX = 'data: ';
const END_MARKER = '[DONE]';

function itemError(item: StreamItem): Error | null {
  const value = item.error;
  if (value === undefined || value === null || value === '' || value === false) return null;
  return new Error(typeof value === 'string' ? value : JSON.stringify(value));
}

// Splits text that arrives in pieces into lines. Each piece is searched
// once, and a long line's pieces are joined once, when its line feed comes:
// the work grows with the text, however long a line is.
export class LineBuffer {
  private parts: string[] = [];

  // The lines that `piece` completes, without their line feeds.
  push(piece: string): string[] {
    const complete: string[] = [];
    let start = 0;
    for (let end = piece.indexOf('\n'); end >= 0; end = piece.indexOf('\n', start)) {
      this.parts.push(piece.slice(start, end));
      complete.push(this.parts.join(''));
      this.parts = [];
      start = end + 1;
    }
    if (start < piece.length) this.parts.push(piece.slice(start));
    return complete;
  }
}

// Reads an event-stream body line by line as it arrives and yields what
// `mapItem` makes of each "data: " item. Ends at "[DONE]" or the body's end;
// a last line without its line feed is not read.
export async function* readEventStream(body: ReadableStream<Uint8Array>, mapItem: ItemMapping): AsyncGenerator<string> {
  const reader = body.getReader();
  const decoder = new TextDecoder('utf-8');
  const lines = new LineBuffer();
  let finished = false;
  try {
    for (;;) {
      let chunk: ReadableStreamReadResult<Uint8Array>;
      try {
        chunk = await reader.read();
      } catch (error) {
        throw new NetworkError(error);
      }
      if (chunk.done) {
        finished = true;
        return;
      }
      for (const rawLine of lines.push(decoder.decode(chunk.value, { stream: true }))) {
        const line = rawLine.trim();
        if (!line.startsWith(DATA_PREFIX)) continue;
        const payload = line.slice(DATA_PREFIX.length);
        if (payload === END_MARKER) return;
        let item: unknown;
        try {
          item = JSON.parse(payload);
        } catch (error) {
          if (isIncompleteJson(payload)) continue;
          throw error;
        }
        if (typeof item !== 'object' || item === null || Array.isArray(item)) continue;
        const failure = itemError(item as StreamItem);
        if (failure) throw failure;
        const text = mapItem(item as StreamItem);
        if (text) yield text;
      }
    }
  } finally {
    // Whatever follows the end marker (or a failure) is not wanted.
    if (!finished) void reader.cancel().catch(() => {});
  }
}
