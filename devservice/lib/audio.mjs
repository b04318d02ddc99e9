// The audio WebSocket endpoints: token check on upgrade, PCM in, scripted
// transcription results out, and the faults tests can inject (close codes,
// stalls, dropped connections, a scripted network outage).
import { WebSocketServer } from 'ws';
import { headersOfInterest } from './http.mjs';
import { SpeechDetector } from './speech.mjs';
import { DEFAULT_UTTERANCES, normalizeUtterances, resultsMessage, speechStartedMessage, utteranceEndMessage } from './transcript.mjs';

export const AUDIO_PATHS = Object.freeze(['/api/audio-stream', '/api/mic-stream']);

export const CLOSE_IDLE = 4003;
export const CLOSE_REPLACED = 4005;

const REFUSALS = { unauthorized: [401, 'Unauthorized'], busy: [429, 'Too Many Requests'] };

// The scripted outage's timings, in ms: see AudioService.setOutage.
export const OUTAGE_DEFAULTS = Object.freeze({ afterAudioMs: 1500, unansweredMs: 20000, standStillMs: 1500 });
const MAX_SCRIPTED_MS = 120000;

function checkMs(name, ms) {
  if (!Number.isInteger(ms) || ms < 0 || ms > MAX_SCRIPTED_MS) throw new Error(`${name} must be an integer from 0 to ${MAX_SCRIPTED_MS}`);
}

const decodeForm = (text) => new URLSearchParams(`v=${text}`).get('v');

// First value of each key; keyterms as a list, split at the plain commas of
// the raw query before decoding (an encoded comma belongs to its keyterm).
export function parseAudioQuery(search) {
  const query = {};
  for (const [key, value] of new URLSearchParams(search)) if (!(key in query)) query[key] = value;
  const raw = /(?:^|&)keyterms=([^&]*)/.exec(search.replace(/^\?/, ''));
  if (raw) query.keyterms = raw[1].split(',').map(decodeForm);
  return query;
}

function queryProblem(query) {
  if (query.encoding !== 'linear16') return 'encoding must be linear16';
  if (query.channels !== '1') return 'channels must be 1';
  if (!/^[1-9]\d{0,5}$/.test(query.sample_rate ?? '')) return 'sample_rate must be a positive integer';
  return null;
}

function refuse(socket, status, reason, body) {
  socket.on('error', () => {});
  socket.end(`HTTP/1.1 ${status} ${reason}\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\n` +
    `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
}

class AudioConnection {
  constructor({ service, ws, socket, record, key, sampleRate, utterances }) {
    this.service = service;
    this.ws = ws;
    this.socket = socket;
    this.record = record;
    this.key = key;
    this.utterances = utterances;
    this.nextUtterance = 0;
    this.current = null; // { utterance, interims }
    this.closing = false;
    this.idleTimer = null;
    this.standStillTimer = null;
    const { speechThreshold, hangoverMs, utteranceEndMs, interimMs } = service.settings;
    this.detector = new SpeechDetector({ sampleRate, speechThreshold, hangoverMs, utteranceEndMs, interimMs });

    ws.on('message', (data, isBinary) => this.#onMessage(data, isBinary));
    ws.on('close', (code, reason) => this.#onClose(code, reason));
    ws.on('error', (err) => this.#note(`socket error: ${err.message}`));
    // ws resumes its socket after its own back-pressure; a stall must hold.
    socket.on('resume', () => {
      if (this.record.stalled) socket.pause();
    });
    this.#armIdle();
  }

  #note(text) {
    this.record.errors.push(text);
    this.service.recorder.changed();
  }

  #armIdle() {
    clearTimeout(this.idleTimer);
    this.idleTimer = null;
    if (this.closing || this.record.stalled) return;
    this.idleTimer = setTimeout(() => this.close(CLOSE_IDLE, 'Session idle'), this.service.settings.idleMs);
  }

  #send(message) {
    if (this.closing || this.ws.readyState !== this.ws.OPEN) return;
    this.record.sent.push(message);
    this.ws.send(JSON.stringify(message));
  }

  #onMessage(data, isBinary) {
    this.#armIdle();
    if (isBinary) {
      this.service.audioArrived();
      this.record.binaryMessages += 1;
      this.record.pcmBytes += data.length;
      if (!this.closing) {
        if (data.length % 2 !== 0) {
          this.#note(`binary message of odd length ${data.length}`);
          this.close(1007, 'PCM message of odd length');
        } else {
          this.#handleSpeech(this.detector.push(data));
        }
      }
      this.service.recorder.changed();
      return;
    }
    const text = data.toString('utf8');
    this.record.textMessages.push(text);
    let type = null;
    try {
      type = JSON.parse(text)?.type ?? null;
    } catch {
      this.#note(`text message is not JSON: ${text.slice(0, 80)}`);
    }
    if (type === 'CloseStream' && !this.closing) {
      this.#handleSpeech(this.detector.flush());
      this.close(1000, '');
    } else if (type !== null && type !== 'KeepAlive' && type !== 'CloseStream') {
      this.#note(`unexpected text message type ${type}`);
    }
    this.service.recorder.changed();
  }

  #handleSpeech(events) {
    for (const event of events) {
      if (event.type === 'speech-start') {
        const utterance = this.utterances[this.nextUtterance++ % this.utterances.length];
        this.current = { utterance, interims: 0 };
        this.#send(speechStartedMessage(event.at));
      } else if (event.type === 'interim' && this.current) {
        const count = ++this.current.interims;
        this.#send(resultsMessage({ utterance: this.current.utterance, count, start: event.start, end: event.at, isFinal: false }));
      } else if (event.type === 'speech-end' && this.current) {
        const { utterance } = this.current;
        this.#send(resultsMessage({ utterance, count: utterance.words.length, start: event.start, end: event.end, isFinal: true }));
        this.current = null;
      } else if (event.type === 'utterance-end') {
        this.#send(utteranceEndMessage(event.lastSpeechEnd));
      }
    }
  }

  #onClose(code, reason) {
    clearTimeout(this.idleTimer);
    clearTimeout(this.standStillTimer);
    this.closing = true;
    Object.assign(this.record, { open: false, closed: true });
    // 1006: the connection ended without a close frame from the client.
    if (code !== 1006) this.record.clientClose = { code, reason: reason.toString('utf8') };
    this.service.forget(this);
    this.service.recorder.changed();
  }

  close(code, reason) {
    if (this.closing) return;
    this.ws.close(code, reason); // throws on a code a close frame cannot carry
    this.closing = true;
    clearTimeout(this.idleTimer);
    this.record.serverClose = { code, reason };
    this.service.recorder.changed();
  }

  setStalled(stalled) {
    this.record.stalled = stalled;
    if (stalled) this.socket.pause();
    else this.socket.resume();
    this.#armIdle();
    this.service.recorder.changed();
  }

  // Not read for its first `ms`, as a fresh connection on a slow link.
  standStill(ms) {
    this.setStalled(true);
    this.standStillTimer = setTimeout(() => {
      if (!this.closing) this.setStalled(false);
    }, ms);
  }

  drop() {
    this.record.dropped = true;
    this.closing = true;
    clearTimeout(this.idleTimer);
    clearTimeout(this.standStillTimer);
    this.socket.destroy();
    this.service.recorder.changed();
  }
}

export class AudioService {
  // settings: the service's live settings (idleMs and the speech settings).
  constructor({ recorder, tokens, settings }) {
    this.recorder = recorder;
    this.tokens = tokens;
    this.settings = settings;
    this.wss = new WebSocketServer({ noServer: true, clientTracking: false, perMessageDeflate: false });
    this.open = new Map(); // record id -> AudioConnection
    this.byKey = new Map(); // path + token -> newest AudioConnection
    this.pendingUpgrades = new Set(); // { socket, timer, untilBack, answer }: upgrades not answered yet
    this.outage = null;
    this.resetScripts();
  }

  resetScripts() {
    this.scripts = { default: normalizeUtterances(DEFAULT_UTTERANCES) };
    this.acceptDelayMs = 0;
    this.refusal = null;
    clearTimeout(this.outage?.timer);
    this.outage = null;
  }

  // Upgrades are refused with `status` whatever their token (null: as usual).
  setRefusal(status) {
    if (status !== null && ![401, 429].includes(status)) throw new Error('status must be 401, 429 or null');
    this.refusal = status;
  }

  // Upgrades that arrive from now on are answered `ms` later (0: at once),
  // so a client's "connecting" phase can be held as long as a test needs.
  setAcceptDelay(ms) {
    checkMs('ms', ms);
    this.acceptDelayMs = ms;
  }

  // A network that fails the way a real link does: `afterAudioMs` after the
  // first audio that arrives from now on, the open connections stop being
  // read and new upgrades go unanswered (not refused) for `unansweredMs`.
  // Then the network is back: the upgrades still waiting are answered, and
  // every connection accepted from then on is not read for its first
  // `standStillMs`. Replaces an outage set before; a reset ends it.
  setOutage(timings) {
    const outage = { ...OUTAGE_DEFAULTS };
    for (const [key, ms] of Object.entries(timings)) {
      if (!(key in OUTAGE_DEFAULTS)) throw new Error(`unknown outage timing ${key}`);
      checkMs(key, ms);
      outage[key] = ms;
    }
    clearTimeout(this.outage?.timer);
    if (this.outage?.phase === 'down') this.#networkBack(this.outage);
    this.outage = { ...outage, phase: 'armed', unanswered: 0, timer: null };
  }

  // The outage as tests see it, or null.
  outageState() {
    if (!this.outage) return null;
    const { timer, ...state } = this.outage;
    return state;
  }

  audioArrived() {
    const outage = this.outage;
    if (outage?.phase !== 'armed' || outage.timer) return;
    outage.timer = setTimeout(() => {
      outage.phase = 'down';
      for (const c of this.open.values()) c.setStalled(true);
      outage.timer = setTimeout(() => this.#networkBack(outage), outage.unansweredMs);
      this.recorder.changed();
    }, outage.afterAudioMs);
  }

  #networkBack(outage) {
    outage.phase = 'back';
    outage.timer = null;
    for (const pending of [...this.pendingUpgrades]) if (pending.untilBack) pending.answer();
    this.recorder.changed();
  }

  // path: one of AUDIO_PATHS, or undefined for both.
  setUtterances(list, path) {
    if (path !== undefined && !AUDIO_PATHS.includes(path)) throw new Error(`path must be one of ${AUDIO_PATHS.join(', ')}`);
    const utterances = normalizeUtterances(list);
    if (path === undefined) this.scripts = { default: utterances };
    else this.scripts[path] = utterances;
  }

  handles(pathname) {
    return AUDIO_PATHS.includes(pathname);
  }

  handleUpgrade(req, socket, head) {
    const url = new URL(req.url, 'https://localhost');
    const query = parseAudioQuery(url.search);
    const logEntry = this.recorder.addRequest({
      method: req.method, path: url.pathname, query, headers: headersOfInterest(req.headers), body: null, upgrade: true, status: null,
    });
    const answer = () => this.#answerUpgrade(req, socket, head, url, query, logEntry);
    if (this.outage?.phase === 'down') {
      this.outage.unanswered += 1;
      this.recorder.changed();
      return this.#hold(socket, answer, null);
    }
    if (this.acceptDelayMs === 0) return answer();
    this.#hold(socket, answer, this.acceptDelayMs);
  }

  // Leaves an upgrade unanswered for `ms`, or (null) until the outage ends.
  #hold(socket, answer, ms) {
    const pending = {
      socket,
      untilBack: ms === null,
      answer: () => {
        this.pendingUpgrades.delete(pending);
        clearTimeout(pending.timer);
        // An upgrade whose client gave up meanwhile is not answered.
        if (!socket.destroyed) answer();
      },
    };
    pending.timer = ms === null ? null : setTimeout(pending.answer, ms);
    this.pendingUpgrades.add(pending);
  }

  #answerUpgrade(req, socket, head, url, query, logEntry) {
    const settle = (status) => {
      logEntry.status = status;
      this.recorder.changed();
    };
    if (!this.handles(url.pathname)) {
      settle(404);
      return refuse(socket, 404, 'Not Found', 'no such endpoint');
    }
    const problem = queryProblem(query);
    if (problem) {
      settle(400);
      return refuse(socket, 400, 'Bad Request', problem);
    }
    const verdict = this.refusal === null ? this.tokens.check(query.token) : { 401: 'unauthorized', 429: 'busy' }[this.refusal];
    if (verdict !== 'valid') {
      const [status, reason] = REFUSALS[verdict];
      settle(status);
      return refuse(socket, status, reason, verdict === 'busy' ? 'account active on another device' : 'invalid or expired token');
    }
    this.wss.handleUpgrade(req, socket, head, (ws) => {
      settle(101);
      this.#accept(ws, socket, req, url, query);
    });
  }

  #accept(ws, socket, req, url, query) {
    const rawHeaders = [];
    for (let i = 0; i + 1 < req.rawHeaders.length; i += 2) rawHeaders.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
    const record = this.recorder.addAudio({
      path: url.pathname, query, rawQuery: url.search.slice(1), headers: rawHeaders,
      open: true, closed: false, stalled: false, dropped: false,
      pcmBytes: 0, binaryMessages: 0, textMessages: [], sent: [],
      clientClose: null, serverClose: null, errors: [], afterOutage: this.outage?.phase === 'back',
    });
    const key = `${url.pathname} ${query.token}`;
    const utterances = this.scripts[url.pathname] ?? this.scripts.default;
    const connection = new AudioConnection({ service: this, ws, socket, record, key, sampleRate: Number(query.sample_rate), utterances });
    this.open.set(record.id, connection);
    const older = this.byKey.get(key);
    this.byKey.set(key, connection);
    older?.close(CLOSE_REPLACED, 'Replaced by a newer session');
    if (record.afterOutage && this.outage.standStillMs > 0) connection.standStill(this.outage.standStillMs);
  }

  forget(connection) {
    this.open.delete(connection.record.id);
    if (this.byKey.get(connection.key) === connection) this.byKey.delete(connection.key);
  }

  // Open connections chosen by id and/or path; all open ones by default.
  select({ connection, path } = {}) {
    return [...this.open.values()].filter((c) =>
      (connection === undefined || c.record.id === connection) && (path === undefined || c.record.path === path));
  }

  terminateAll() {
    clearTimeout(this.outage?.timer);
    for (const { socket, timer } of this.pendingUpgrades) {
      clearTimeout(timer);
      socket.destroy();
    }
    this.pendingUpgrades.clear();
    for (const c of this.open.values()) c.drop();
    this.open.clear();
    this.byKey.clear();
  }
}
