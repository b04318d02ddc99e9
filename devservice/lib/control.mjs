// The control interface for tests: plain HTTP, JSON in and out, on loopback
// only. It scripts the stand-in, injects faults and reports what arrived.
import { parseJson, readBody, sendJson } from './http.mjs';

const DEFAULT_WAIT_MS = 10000;
const MAX_WAIT_MS = 120000;

function matches(record, { connection, path }) {
  return (connection === undefined || record.id === connection) && (path === undefined || record.path === path);
}

// The newest audio record that matches, or null.
const pickAudio = (recorder, c) => recorder.audio.filter((r) => matches(r, c)).at(-1) ?? null;

function textType(text) {
  try {
    return JSON.parse(text)?.type;
  } catch {
    return undefined;
  }
}

// Each condition is true once at least `count` (default 1) things match.
const CONDITIONS = {
  connections: (rec, c) => rec.audio.filter((r) => matches(r, { path: c.path })).length >= (c.count ?? 1),
  bytes: (rec, c) => (pickAudio(rec, c)?.pcmBytes ?? -1) >= (c.count ?? 1),
  text: (rec, c) => (pickAudio(rec, c)?.textMessages.filter((t) => textType(t) === c.type).length ?? 0) >= (c.count ?? 1),
  sent: (rec, c) => (pickAudio(rec, c)?.sent.filter((m) => m.type === c.type && (c.isFinal === undefined || m.is_final === c.isFinal)).length ?? 0) >= (c.count ?? 1),
  closed: (rec, c) => pickAudio(rec, c)?.closed === true,
  chatHeld: (rec, c, { chat }) => chat.heldIds().includes(c.id),
  outage: (rec, c, { audio }) => audio.outage?.phase === c.phase,
  requests: (rec, c) =>
    rec.requests.filter((e) => (c.path === undefined || e.path === c.path) && (c.method === undefined || e.method === c.method)).length >= (c.count ?? 1),
};

class ControlError extends Error {
  constructor(message, status = 400) {
    super(message);
    this.status = status;
  }
}

const SETTING_KEYS = ['idleMs', 'speechThreshold', 'hangoverMs', 'utteranceEndMs', 'interimMs', 'accessTokenTtlS'];

function checkSettings(patch) {
  for (const [key, value] of Object.entries(patch)) {
    if (!SETTING_KEYS.includes(key)) throw new ControlError(`unknown setting ${key}`);
    if (typeof value !== 'number' || !(value > 0)) throw new ControlError(`${key} must be a positive number`);
  }
  return patch;
}

function optionalId(body) {
  if (body.connection !== undefined && !Number.isInteger(body.connection)) throw new ControlError('connection must be an id');
  return { connection: body.connection, path: body.path };
}

// A script the audio service refuses is the caller's mistake.
function scripted(action) {
  try {
    return action();
  } catch (err) {
    throw new ControlError(err.message);
  }
}

// service: { recorder, audio, chat, auth, tokens, settings, updates, reset() }
export function controlRoutes(service) {
  const { recorder, audio, chat, auth, tokens, settings } = service;
  const each = (body, action) => {
    const chosen = audio.select(optionalId(body));
    for (const c of chosen) action(c);
    return { connections: chosen.map((c) => c.record.id) };
  };
  return {
    'GET /control/state': () => ({ ...recorder.snapshot(), settings: { ...settings }, outage: audio.outageState() }),
    'POST /control/reset': () => {
      service.reset();
      return { ok: true };
    },
    'POST /control/settings': (body) => {
      Object.assign(settings, checkSettings(body));
      return { settings: { ...settings } };
    },
    'POST /control/utterances': (body) => {
      audio.setUtterances(body.utterances, body.path);
      return { ok: true };
    },
    'POST /control/tokens': (body) => {
      if (typeof body.token !== 'string' || body.token === '') throw new ControlError('token must be a non-empty string');
      tokens.script(body.token, String(body.state ?? 'valid'));
      return { ok: true };
    },
    'POST /control/audio/close': (body) => {
      if (!Number.isInteger(body.code)) throw new ControlError('code must be an integer');
      return each(body, (c) => c.close(body.code, body.reason ?? ''));
    },
    'POST /control/audio/stall': (body) => {
      if (body.stalled !== undefined && typeof body.stalled !== 'boolean') throw new ControlError('stalled must be true or false');
      return each(body, (c) => c.setStalled(body.stalled ?? true));
    },
    'POST /control/audio/drop': (body) => each(body, (c) => c.drop()),
    'POST /control/audio/refuse': (body) => {
      scripted(() => audio.setRefusal(body.status ?? null));
      return { refusal: audio.refusal };
    },
    'POST /control/audio/accept-delay': (body) => {
      scripted(() => audio.setAcceptDelay(body.ms));
      return { acceptDelayMs: audio.acceptDelayMs };
    },
    'POST /control/audio/outage': (body) => {
      scripted(() => audio.setOutage(body));
      return { outage: audio.outageState() };
    },
    'POST /control/chat': (body) => {
      chat.script('chat', body.answers);
      return { ok: true };
    },
    'POST /control/chat/release': (body) => {
      if (typeof body.id !== 'string' || body.id === '') throw new ControlError('id must be a non-empty string');
      return chat.release(body.id);
    },
    'POST /control/auth': (body) => ({ faults: auth.script(body) }),
    'POST /control/credits': (body) => {
      chat.script('credits', body.answers);
      return { ok: true };
    },
    'POST /control/updates': (body) => service.updates.configure(body),
    'POST /control/wait': async (body) => {
      const condition = CONDITIONS[body.for];
      if (!condition) throw new ControlError(`"for" must be one of ${Object.keys(CONDITIONS).join(', ')}`);
      const timeoutMs = Math.min(Number(body.timeoutMs ?? DEFAULT_WAIT_MS), MAX_WAIT_MS);
      const met = await recorder.waitFor((rec) => condition(rec, body, { chat, audio }), timeoutMs);
      const state = recorder.snapshot();
      if (!met) throw Object.assign(new ControlError(`timed out waiting for ${JSON.stringify(body)}`, 408), { state });
      return { met: true, ...state };
    },
  };
}

// A request handler for the control server. Requests must name this server
// by its loopback address and POSTs must be JSON, so no web page can drive it.
export function controlHandler(routes, port) {
  return async (req, res) => {
    try {
      if (![`127.0.0.1:${port()}`, `localhost:${port()}`].includes(req.headers.host)) throw new ControlError('wrong Host', 403);
      const url = new URL(req.url, 'http://127.0.0.1');
      const route = routes[`${req.method} ${url.pathname}`];
      if (!route) throw new ControlError(`no route ${req.method} ${url.pathname}`, 404);
      let body = {};
      if (req.method === 'POST') {
        if (!/^application\/json\b/.test(req.headers['content-type'] ?? '')) throw new ControlError('Content-Type must be application/json', 415);
        const raw = await readBody(req);
        body = raw.length ? parseJson(raw) : {};
        if (!body || typeof body !== 'object' || Array.isArray(body)) throw new ControlError('body must be a JSON object');
      }
      sendJson(res, 200, await route(body));
    } catch (err) {
      // Script mistakes (bad utterances, close codes a frame cannot carry) are the caller's: 400.
      sendJson(res, err.status ?? 400, { error: err.message, ...(err.state ?? {}) });
    }
  };
}
