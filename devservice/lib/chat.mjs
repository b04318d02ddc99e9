// The HTTP API: POST /api/chat streams an answer as "data: " lines,
// GET /api/credits confirms the token. Tests script the answers, including
// awkward chunking, error statuses and dropped connections.
import { bearerToken, sendJson } from './http.mjs';

export const DEFAULT_ANSWER = Object.freeze(['Here is ', 'a stand-in ', 'answer.']);
const DEFAULT_CREDITS = Object.freeze({ credits: 1000 });
const CHUNK_GAP_MS = 5; // lets each scripted chunk leave as its own write

const dataLine = (payload) => `data: ${typeof payload === 'string' ? payload : JSON.stringify(payload)}\n\n`;

// The body as separate parts, each with the wait that comes before it:
// `apiStart` before the provider-start item, `firstPiece` before the first
// piece, `piece` before every later one, `end` before the error and end items.
export function answerParts({ pieces = DEFAULT_ANSWER, apiStart = true, done = true, error } = {}) {
  const parts = [];
  if (apiStart) parts.push({ before: 'apiStart', text: dataLine({ timing: 'api_start' }) });
  pieces.forEach((content, i) => parts.push({ before: i === 0 ? 'firstPiece' : 'piece', text: dataLine({ choices: [{ delta: { content } }] }) }));
  const tail = (error !== undefined ? dataLine({ error }) : '') + (done ? dataLine('[DONE]') : '');
  if (tail) parts.push({ before: 'end', text: tail });
  return parts;
}

export function answerBody(item = {}) {
  if (item.lines !== undefined) return item.lines.map((line) => `${line}\n`).join('');
  return answerParts(item).map((part) => part.text).join('');
}

const PACING_KEYS = ['apiStartDelayMs', 'firstPieceDelayMs', 'pieceGapMs'];
const HOLD_POINTS = ['apiStart', 'firstPiece', 'end'];
const isPaced = (item) => item.hold !== undefined || PACING_KEYS.some((key) => item[key] !== undefined);

// How long to wait before a part of a paced answer.
function delayBefore(item, before) {
  if (before === 'apiStart') return item.apiStartDelayMs ?? 0;
  if (before === 'firstPiece') return item.firstPieceDelayMs ?? (item.apiStart === false ? item.apiStartDelayMs ?? 0 : 0);
  if (before === 'piece') return item.pieceGapMs ?? 0;
  return 0;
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
const MAX_PACING_MS = 120000;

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
  for (const key of PACING_KEYS) {
    if (item[key] !== undefined && !(Number.isInteger(item[key]) && item[key] >= 0 && item[key] <= MAX_PACING_MS)) {
      throw new Error(`${key} must be whole milliseconds up to ${MAX_PACING_MS}`);
    }
  }
  const { hold } = item;
  if (hold !== undefined && !(hold && typeof hold.id === 'string' && hold.id !== '' && HOLD_POINTS.includes(hold.before))) {
    throw new Error(`hold must be {id, before: ${HOLD_POINTS.join(' | ')}}`);
  }
  if (isPaced(item) && (lines !== undefined || splitAt !== undefined || dropAfterBytes !== undefined)) {
    throw new Error('pacing and holds go with pieces, not with lines, splitAt or dropAfterBytes');
  }
  return item;
}

// A credits answer may wait `delayMs` before it is sent, so a test can act
// while the app is still checking its token.
function validateCreditsAnswer(item) {
  validateAnswer(item);
  const { delayMs } = item;
  if (delayMs !== undefined && !(Number.isInteger(delayMs) && delayMs >= 0 && delayMs <= MAX_PACING_MS)) {
    throw new Error(`delayMs must be whole milliseconds up to ${MAX_PACING_MS}`);
  }
  return item;
}

export class ChatApi {
  // onHoldChange: called when a stream starts or stops waiting at a hold.
  constructor({ tokens, onHoldChange = () => {} }) {
    this.tokens = tokens;
    this.onHoldChange = onHoldChange;
    this.reset();
  }

  reset() {
    // Streams held at reset go on, so none is left hanging.
    for (const id of this.holds?.keys() ?? []) this.release(id);
    this.queues = { chat: [], credits: [] };
    this.holds = new Map();
  }

  #hold(id) {
    if (!this.holds.has(id)) {
      let open;
      const opened = new Promise((resolve) => { open = resolve; });
      this.holds.set(id, { released: false, held: 0, opened, open });
    }
    return this.holds.get(id);
  }

  // Lets a stream held under `id` go on; a stream that reaches that hold
  // later passes at once. Answers whether a stream was waiting.
  release(id) {
    const hold = this.#hold(id);
    const waiting = hold.held > 0;
    hold.released = true;
    hold.open();
    return { released: id, wasHolding: waiting };
  }

  // Ids of the holds where a stream waits now.
  heldIds() {
    return [...this.holds].filter(([, hold]) => hold.held > 0 && !hold.released).map(([id]) => id);
  }

  // route: 'chat' or 'credits'; answers are used one per request, in order.
  script(route, answers) {
    if (!(route in this.queues)) throw new Error(`no scripted route ${route}`);
    if (!Array.isArray(answers)) throw new Error('answers must be an array');
    this.queues[route].push(...answers.map(route === 'credits' ? validateCreditsAnswer : validateAnswer));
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
    if (item.delayMs) await pause(item.delayMs);
    if (item.dropBeforeResponse) return req.socket.destroy();
    if (item.status !== undefined && (item.status < 200 || item.status > 299)) {
      const body = item.body ?? '';
      res.writeHead(item.status, { 'Content-Type': 'text/plain; charset=utf-8', 'Content-Length': Buffer.byteLength(body) });
      return res.end(body);
    }
    if (route === 'credits') return sendJson(res, item.status ?? 200, item.body ?? DEFAULT_CREDITS);
    if (isPaced(item)) await this.#streamPaced(res, item);
    else await this.#stream(res, item);
  }

  // Each part waits for its delay and, at the hold point, for its release.
  async #streamPaced(res, item) {
    res.writeHead(item.status ?? 200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-cache' });
    res.flushHeaders();
    for (const part of answerParts(item)) {
      const ms = delayBefore(item, part.before);
      if (ms > 0) await pause(ms);
      if (item.hold?.before === part.before) {
        const hold = this.#hold(item.hold.id);
        hold.held += 1;
        this.onHoldChange();
        await hold.opened;
        hold.held -= 1;
        this.onHoldChange();
      }
      if (res.destroyed) return;
      const bytes = Buffer.from(part.text, 'utf8');
      for (const [i, chunk] of chunksOf(bytes, splitOffsets(bytes, item)).entries()) {
        if (i > 0) await pause(CHUNK_GAP_MS);
        if (res.destroyed) return;
        if (chunk.length) await new Promise((resolve) => res.write(chunk, resolve));
      }
    }
    res.end();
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
