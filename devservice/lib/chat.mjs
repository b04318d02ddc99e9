// The HTTP API: POST /api/chat streams an answer as "data: " lines,
// GET /api/credits confirms the token. Tests script the answers, including
// awkward chunking, error statuses and dropped connections.
import { bearerToken, sendJson } from './http.mjs';

export const DEFAULT_ANSWER = Object.freeze(['Here is ', 'a stand-in ', 'answer.']);
const DEFAULT_CREDITS = Object.freeze({ credits: 1000 });
const CHUNK_GAP_MS = 5; // lets each scripted chunk leave as its own write

const dataLine = (payload) => `data: ${typeof payload === 'string' ? payload : JSON.stringify(payload)}\n\n`;

export function answerBody({ pieces = DEFAULT_ANSWER, lines, apiStart = true, done = true, error } = {}) {
  if (lines !== undefined) return lines.map((line) => `${line}\n`).join('');
  let body = apiStart ? dataLine({ timing: 'api_start' }) : '';
  for (const content of pieces) body += dataLine({ choices: [{ delta: { content } }] });
  if (error !== undefined) body += dataLine({ error });
  if (done) body += dataLine('[DONE]');
  return body;
}

// Byte offsets where the body is cut into separate writes: explicit ones plus
// "char" (after the first byte of every multi-byte character) and "line"
// (in the middle of every non-empty line).
export function splitOffsets(bytes, { splitAt = [], splitInside = [] } = {}) {
  const offsets = new Set(splitAt);
  if (splitInside.includes('char')) {
    for (let i = 0; i < bytes.length; i++) if (bytes[i] >= 0xc0) offsets.add(i + 1);
  }
  if (splitInside.includes('line')) {
    let start = 0;
    for (let i = 0; i <= bytes.length; i++) {
      if (i === bytes.length || bytes[i] === 0x0a) {
        if (i - start >= 2) offsets.add(start + Math.floor((i - start) / 2));
        start = i + 1;
      }
    }
  }
  return [...offsets].filter((o) => o > 0 && o < bytes.length).sort((a, b) => a - b);
}

function chunksOf(bytes, offsets) {
  const chunks = [];
  let start = 0;
  for (const o of [...offsets, bytes.length]) {
    chunks.push(bytes.subarray(start, o));
    start = o;
  }
  return chunks;
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function validateAnswer(item) {
  if (!item || typeof item !== 'object') throw new Error('each answer must be an object');
  const { pieces, lines, status, splitAt, splitInside, dropAfterBytes } = item;
  if (pieces !== undefined && !(Array.isArray(pieces) && pieces.every((p) => typeof p === 'string'))) throw new Error('pieces must be strings');
  if (lines !== undefined && !(Array.isArray(lines) && lines.every((p) => typeof p === 'string'))) throw new Error('lines must be strings');
  if (status !== undefined && !(Number.isInteger(status) && status >= 200 && status <= 599)) throw new Error('status must be an HTTP status');
  if (splitAt !== undefined && !(Array.isArray(splitAt) && splitAt.every(Number.isInteger))) throw new Error('splitAt must be byte offsets');
  if (splitInside !== undefined && !(Array.isArray(splitInside) && splitInside.every((s) => s === 'char' || s === 'line'))) {
    throw new Error('splitInside may hold "char" and "line"');
  }
  if (dropAfterBytes !== undefined && !(Number.isInteger(dropAfterBytes) && dropAfterBytes >= 0)) throw new Error('dropAfterBytes must be a byte count');
  return item;
}

export class ChatApi {
  constructor({ tokens }) {
    this.tokens = tokens;
    this.reset();
  }

  reset() {
    this.queues = { chat: [], credits: [] };
  }

  // route: 'chat' or 'credits'; answers are used one per request, in order.
  script(route, answers) {
    if (!(route in this.queues)) throw new Error(`no scripted route ${route}`);
    if (!Array.isArray(answers)) throw new Error('answers must be an array');
    this.queues[route].push(...answers.map(validateAnswer));
  }

  handles(method, pathname) {
    return (method === 'POST' && pathname === '/api/chat') || (method === 'GET' && pathname === '/api/credits');
  }

  async handle(req, res, pathname, json) {
    if (this.tokens.check(bearerToken(req)) === 'unauthorized') {
      return sendJson(res, 401, { error: 'Unauthorized' });
    }
    const route = pathname === '/api/chat' ? 'chat' : 'credits';
    if (route === 'chat' && !(json && Array.isArray(json.messages) && typeof json.model === 'string')) {
      return sendJson(res, 400, { error: 'Request needs messages and model' });
    }
    const item = this.queues[route].shift() ?? {};
    if (item.dropBeforeResponse) return req.socket.destroy();
    if (item.status !== undefined && (item.status < 200 || item.status > 299)) {
      const body = item.body ?? '';
      res.writeHead(item.status, { 'Content-Type': 'text/plain; charset=utf-8', 'Content-Length': Buffer.byteLength(body) });
      return res.end(body);
    }
    if (route === 'credits') return sendJson(res, item.status ?? 200, item.body ?? DEFAULT_CREDITS);
    await this.#stream(res, item);
  }

  async #stream(res, item) {
    let bytes = Buffer.from(answerBody(item), 'utf8');
    const drop = item.dropAfterBytes !== undefined;
    if (drop) bytes = bytes.subarray(0, item.dropAfterBytes);
    res.writeHead(item.status ?? 200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-cache' });
    res.flushHeaders();
    const chunks = chunksOf(bytes, splitOffsets(bytes, item));
    for (const [i, chunk] of chunks.entries()) {
      if (res.destroyed) return;
      if (i > 0) await pause(CHUNK_GAP_MS);
      if (chunk.length) await new Promise((resolve) => res.write(chunk, resolve));
    }
    // A drop ends the connection without the body's closing chunk.
    if (drop) res.socket?.end();
    else res.end();
  }
}
