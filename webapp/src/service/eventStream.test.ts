import { describe, expect, it, vi } from 'vitest';
import { NetworkError } from './errors';
import { LineBuffer, readEventStream, type StreamItem } from './eventStream';
import { chunkedBody, collect } from './fixtures/http';

const textOf = (item: StreamItem) => (typeof item.t === 'string' ? item.t : undefined);
const read = (chunks: (string | Uint8Array)[], failWith?: Error) =>
  collect(readEventStream(chunkedBody(chunks, failWith), textOf));

const utf8 = (text: string) => new TextEncoder().encode(text);

describe('readEventStream line rules', () => {
  it.each([
    { name: 'one item per line', chunks: ['data: {"t":"a"}\ndata: {"t":"b"}\n'], want: ['a', 'b'] },
    { name: 'carriage returns and surrounding spaces', chunks: ['  data: {"t":"a"}\r\n\r\n'], want: ['a'] },
    { name: 'blank, comment, event and unspaced data lines are ignored',
      chunks: ['\n: keep-alive\nevent: message\ndata:{"t":"x"}\nDATA: {"t":"y"}\ndata: {"t":"ok"}\n'], want: ['ok'] },
    { name: 'end marker stops at once, even mid-chunk',
      chunks: ['data: {"t":"a"}\ndata: [DONE]\ndata: {"t":"late"}\n', 'data: {"t":"later"}\n'], want: ['a'] },
    { name: 'body ending without the end marker', chunks: ['data: {"t":"a"}\n'], want: ['a'] },
    { name: 'last line without a line feed is not read', chunks: ['data: {"t":"a"}\ndata: {"t":"b"}'], want: ['a'] },
    { name: 'a line carried over a chunk boundary', chunks: ['data: {"t":"he', 'llo"}\n', 'da', 'ta: {"t":"!"}\n'],
      want: ['hello', '!'] },
    { name: 'a JSON value cut short is skipped', chunks: ['data: {"t":"a"\ndata: {"t":"b"}\n'], want: ['b'] },
    { name: 'empty or missing text yields nothing', chunks: ['data: {"t":""}\ndata: {"other":1}\ndata: {"t":"z"}\n'],
      want: ['z'] },
    { name: 'values that are not objects are ignored', chunks: ['data: 42\ndata: [1]\ndata: null\ndata: {"t":"k"}\n'],
      want: ['k'] },
    { name: 'no lines at all', chunks: [], want: [] },
  ])('$name', async ({ chunks, want }) => {
    expect(await read(chunks)).toEqual(want);
  });

  it('decodes a character split between chunks whole', async () => {
    const bytes = utf8('data: {"t":"€ ✓ 😀"}\n');
    const euroStart = bytes.indexOf(0xe2);
    const emojiStart = bytes.indexOf(0xf0);
    const chunks = [bytes.slice(0, euroStart + 1), bytes.slice(euroStart + 1, emojiStart + 2), bytes.slice(emojiStart + 2)];
    expect(await read(chunks)).toEqual(['€ ✓ 😀']);
  });

  it('decodes a body delivered one byte at a time', async () => {
    const bytes = utf8('data: {"t":"ü"}\ndata: {"t":"ß"}\n');
    expect(await read([...bytes].map((b) => Uint8Array.of(b)))).toEqual(['ü', 'ß']);
  });
});

describe('readEventStream failures', () => {
  it.each([
    { name: 'item with an error', chunks: ['data: {"t":"a"}\ndata: {"error":"Model overloaded"}\n'], message: 'Model overloaded' },
    { name: 'malformed JSON', chunks: ['data: {"t": nope}\n'], message: /JSON/ },
  ])('$name ends the sequence after the text so far', async ({ chunks, message }) => {
    const seen: string[] = [];
    const run = async () => {
      for await (const piece of readEventStream(chunkedBody(chunks), textOf)) seen.push(piece);
    };
    await expect(run()).rejects.toThrow(message);
    expect(seen).toEqual(chunks[0].startsWith('data: {"t":"a"}') ? ['a'] : []);
  });

  it('an empty error field is no failure', async () => {
    expect(await read(['data: {"error":"","t":"fine"}\n'])).toEqual(['fine']);
  });

  it('a body that breaks off is a network failure', async () => {
    await expect(read(['data: {"t":"a"}\n'], new TypeError('network connection was lost')))
      .rejects.toBeInstanceOf(NetworkError);
  });
});

// The same body read whole and cut into two or three pieces at every byte
// boundary (multi-byte characters, CRLF pairs and the end marker included)
// must give the same items.
describe('readEventStream splits', () => {
  const body = utf8(
    ': keep-alive\r\ndata: {"t":"Grüße"}\r\n\r\ndata: {"t":"a\\nb"}\ndata: {"t":"😀 ✓"}\n' +
      'data: {"t":"cut"\ndata: {"t":"last"}\ndata: [DONE]\ndata: {"t":"after"}\n',
  );
  const want = ['Grüße', 'a\nb', '😀 ✓', 'last'];

  it('gives the same items wherever the body is cut in two', async () => {
    expect(await read([body])).toEqual(want);
    for (let cut = 1; cut < body.length; cut++) {
      expect(await read([body.slice(0, cut), body.slice(cut)]), `cut at ${cut}`).toEqual(want);
    }
  });

  it('gives the same items wherever the body is cut in three', async () => {
    for (let first = 1; first < body.length - 1; first += 3) {
      for (let second = first + 1; second < body.length; second += 5) {
        const pieces = [body.slice(0, first), body.slice(first, second), body.slice(second)];
        expect(await read(pieces), `cuts at ${first} and ${second}`).toEqual(want);
      }
    }
  });
});

describe('long lines', () => {
  it('reads a 4 MB line that arrives in 4096 pieces, and the lines around it', async () => {
    const long = 'x'.repeat(4 * 1024 * 1024);
    const body = `data: {"t":"before"}\ndata: {"t":"${long}"}\ndata: {"t":"after"}\n`;
    const pieces: string[] = [];
    for (let at = 0; at < body.length; at += 1024) pieces.push(body.slice(at, at + 1024));
    const read = await collect(readEventStream(chunkedBody(pieces), textOf));
    expect(read.map((piece) => piece.length)).toEqual([6, long.length, 5]);
    expect(read[1] === long).toBe(true);
  });

  // The work counted is the characters searched for line feeds: each piece
  // once, not the line gathered so far again with every piece.
  it('searches each character once however long its line is', () => {
    const piece = 'y'.repeat(1024);
    const lines = new LineBuffer();
    let searched = 0;
    const indexOf = String.prototype.indexOf;
    const spy = vi.spyOn(String.prototype, 'indexOf').mockImplementation(function (this: string, search: string, from?: number) {
      searched += this.length - (from ?? 0);
      return indexOf.call(this, search, from);
    });
    const done: string[] = [];
    try {
      for (let i = 0; i < 4096; i++) done.push(...lines.push(piece));
      done.push(...lines.push('end\nnext'));
    } finally {
      spy.mockRestore();
    }
    expect(done.map((line) => line.length)).toEqual([4096 * 1024 + 3]);
    // A rescan per piece would search about 2048 times as much.
    expect(searched).toBeLessThan(2 * (4096 * 1024 + 8));
  });
});
