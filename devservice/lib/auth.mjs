// The sign-in stand-in under /auth/v1/: the endpoints, bodies and error
// shapes the hosted authentication client library uses. Users live in memory.
import { createHash, randomBytes, randomUUID, scryptSync, timingSafeEqual } from 'node:crypto';
import { bearerToken, sendJson, sendText } from './http.mjs';

export const AUTH_PREFIX = '/auth/v1';
export const CALLBACK_PATH = '/auth/callback';
export const GOOGLE_ACCOUNT = Object.freeze({ email: 'google.user@example.com', full_name: 'Stand-in Google User' });

const API_VERSION = '2024-01-01';

// How a scripted refresh is answered: as the hosted service refuses a refresh
// token, limits a client's rate, or fails.
const REFRESH_FAULTS = Object.freeze({
  refuse: () => new AuthError(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found'),
  429: () => new AuthError(429, 'over_request_rate_limit', 'Request rate limit reached'),
  503: () => new AuthError(503, 'unexpected_failure', 'Service Unavailable'),
});
// A raw answer as a proxy or a failing gateway might give it.
const isRawAnswer = (value) => value !== null && typeof value === 'object' && Number.isInteger(value.status) &&
  value.status >= 200 && value.status <= 599 && typeof value.body === 'string';
const isRefreshScript = (value) => value === 'normal' || Object.hasOwn(REFRESH_FAULTS, value) || isRawAnswer(value);
const CODE_TTL_SECONDS = 300;
const MIN_PASSWORD_LENGTH = 6;

class AuthError extends Error {
  constructor(status, code, message, extra = {}) {
    super(message);
    Object.assign(this, { status, code, extra });
  }
}

function sendAuthJson(res, status, value) {
  sendJson(res, status, value, { 'X-Supabase-Api-Version': API_VERSION });
}

// Read by the library as `code` (with the version header visible) or as
// `error_code` (without it); the text comes from `msg`.
function sendAuthError(res, err) {
  sendAuthJson(res, err.status, { code: err.code, error_code: err.code, msg: err.message, ...err.extra });
}

function hashPassword(password) {
  const salt = randomBytes(16);
  return { salt, hash: scryptSync(password, salt, 32) };
}

function passwordMatches(user, password) {
  if (!user?.password || typeof password !== 'string') return false;
  return timingSafeEqual(scryptSync(password, user.password.salt, 32), user.password.hash);
}

const s256 = (verifier) => createHash('sha256').update(verifier).digest('base64url');

function challengeMatches(flow, verifier) {
  const method = flow.method.toLowerCase();
  const expected = method === 's256' ? s256(verifier) : verifier;
  const a = Buffer.from(expected);
  const b = Buffer.from(flow.challenge);
  return a.length === b.length && timingSafeEqual(a, b);
}

const callbackPage = `<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Velkaro sign-in</title></head>
<body>
<p>Returning to Velkaro&hellip;</p>
<p><a id="open-app" href="velkaro://auth/callback">Open Velkaro</a> if nothing happens.</p>
<script>
  // Hand the sign-in result (query and fragment) to the app's URL scheme.
  var target = 'velkaro://auth/callback' + window.location.search + window.location.hash;
  document.getElementById('open-app').href = target;
  window.location.replace(target);
</script>
</body>
</html>
`;

export class AuthService {
  // settings: the live settings (accessTokenTtlS).
  constructor({ tokens, settings, now }) {
    this.tokens = tokens;
    this.settings = settings;
    this.now = now;
    this.reset();
  }

  reset() {
    this.users = new Map(); // email -> user
    this.sessions = new Map(); // session id -> { id, userId, ended }
    this.refreshTokens = new Map(); // token -> { sessionId, used }
    this.flows = new Map(); // auth code -> { userId, challenge, method, expiresAt }
    this.faults = { refresh: 'normal', reachable: true };
  }

  // Scripts faults: `refresh` ("normal", a key of REFRESH_FAULTS, or
  // {status, body}: that status with that raw body) answers every refresh
  // until changed; `reachable: false` drops every connection to the sign-in
  // endpoints, as a server out of reach would.
  script({ refresh, reachable }) {
    if (refresh !== undefined && !isRefreshScript(refresh)) {
      throw new Error(`refresh must be one of normal, ${Object.keys(REFRESH_FAULTS).join(', ')}, or {status: 200-599, body: text}`);
    }
    if (reachable !== undefined && typeof reachable !== 'boolean') throw new Error('reachable must be true or false');
    if (refresh !== undefined) this.faults.refresh = typeof refresh === 'object' ? { status: refresh.status, body: refresh.body } : String(refresh);
    if (reachable !== undefined) this.faults.reachable = reachable;
    return { ...this.faults };
  }

  handles(pathname) {
    return pathname === CALLBACK_PATH || pathname.startsWith(`${AUTH_PREFIX}/`);
  }

  handle(req, res, url, json) {
    if (!this.faults.reachable) return req.socket.destroy();
    if (url.pathname === CALLBACK_PATH) return sendText(res, 200, callbackPage, 'text/html; charset=utf-8');
    const route = `${req.method} ${url.pathname.slice(AUTH_PREFIX.length)}`;
    try {
      // The browser reaches /authorize by navigation, without the key header.
      if (route !== 'GET /authorize' && !(req.headers.apikey || url.searchParams.get('apikey'))) {
        return sendJson(res, 401, { message: 'No API key found in request', hint: 'No `apikey` request header or url param was found.' });
      }
      const body = json && typeof json === 'object' ? json : {};
      switch (route) {
        case 'POST /signup':
          return sendAuthJson(res, 200, this.#signUp(body));
        case 'POST /token':
          if (url.searchParams.get('grant_type') === 'refresh_token' && isRawAnswer(this.faults.refresh)) {
            const { status, body: raw } = this.faults.refresh;
            return sendText(res, status, raw, /^\s*[{[]/.test(raw) ? 'application/json' : 'text/html; charset=utf-8');
          }
          return sendAuthJson(res, 200, this.#token(url.searchParams.get('grant_type'), body));
        case 'GET /authorize':
          return this.#authorize(req, res, url);
        case 'GET /user':
          return sendAuthJson(res, 200, this.#userJson(this.#bearerUser(req).user));
        case 'POST /logout':
          this.#logout(req, url.searchParams.get('scope') ?? 'global');
          res.writeHead(204, { 'X-Supabase-Api-Version': API_VERSION });
          return res.end();
        default:
          throw new AuthError(404, 'not_found', 'Not found');
      }
    } catch (err) {
      if (err instanceof AuthError) return sendAuthError(res, err);
      throw err;
    }
  }

  #nowIso() {
    return new Date(this.now()).toISOString();
  }

  #createUser(email, provider, password, metadata) {
    const at = this.#nowIso();
    const user = {
      id: randomUUID(), email, provider, password: password === undefined ? null : hashPassword(password),
      metadata, created_at: at, updated_at: at, last_sign_in_at: null,
    };
    this.users.set(email, user);
    return user;
  }

  #userJson(user) {
    return {
      id: user.id,
      aud: 'authenticated',
      role: 'authenticated',
      email: user.email,
      email_confirmed_at: user.created_at,
      phone: '',
      confirmed_at: user.created_at,
      last_sign_in_at: user.last_sign_in_at,
      app_metadata: { provider: user.provider, providers: [user.provider] },
      user_metadata: user.metadata,
      identities: [],
      created_at: user.created_at,
      updated_at: user.updated_at,
      is_anonymous: false,
    };
  }

  #newSession(user) {
    const session = { id: randomUUID(), userId: user.id, ended: false };
    this.sessions.set(session.id, session);
    user.last_sign_in_at = this.#nowIso();
    return this.#sessionJson(user, session);
  }

  #sessionJson(user, session) {
    const refresh_token = randomBytes(18).toString('base64url');
    this.refreshTokens.set(refresh_token, { sessionId: session.id, used: false });
    const access = this.tokens.issue(user, session.id, this.settings.accessTokenTtlS);
    return { ...access, token_type: 'bearer', refresh_token, user: this.#userJson(user) };
  }

  #userById(id) {
    for (const user of this.users.values()) if (user.id === id) return user;
    return null;
  }

  #signUp({ email, password, data }) {
    if (typeof email !== 'string' || !/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email)) {
      throw new AuthError(400, 'validation_failed', 'Unable to validate email address: invalid format');
    }
    if (typeof password !== 'string' || password === '') throw new AuthError(422, 'validation_failed', 'Signup requires a valid password');
    if (password.length < MIN_PASSWORD_LENGTH) {
      throw new AuthError(422, 'weak_password', `Password should be at least ${MIN_PASSWORD_LENGTH} characters.`,
        { weak_password: { reasons: ['length'] } });
    }
    if (this.users.has(email.toLowerCase())) throw new AuthError(422, 'user_already_exists', 'User already registered');
    const user = this.#createUser(email.toLowerCase(), 'email', password, data && typeof data === 'object' ? data : {});
    // No e-mail to confirm here: sign-up signs in at once.
    return this.#newSession(user);
  }

  #token(grantType, body) {
    switch (grantType) {
      case 'password': {
        const user = typeof body.email === 'string' ? this.users.get(body.email.toLowerCase()) : null;
        if (!passwordMatches(user, body.password)) throw new AuthError(400, 'invalid_credentials', 'Invalid login credentials');
        return this.#newSession(user);
      }
      case 'refresh_token':
        return this.#refresh(body.refresh_token);
      case 'pkce':
        return this.#exchangeCode(body.auth_code, body.code_verifier);
      default:
        throw new AuthError(400, 'validation_failed', 'unsupported_grant_type');
    }
  }

  #refresh(refreshToken) {
    const fault = REFRESH_FAULTS[this.faults.refresh];
    if (fault) throw fault();
    const entry = typeof refreshToken === 'string' ? this.refreshTokens.get(refreshToken) : undefined;
    const session = entry && this.sessions.get(entry.sessionId);
    if (!entry || !session || session.ended) {
      throw new AuthError(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
    }
    if (entry.used) throw new AuthError(400, 'refresh_token_already_used', 'Invalid Refresh Token: Already Used');
    entry.used = true;
    return this.#sessionJson(this.#userById(session.userId), session);
  }

  #exchangeCode(code, verifier) {
    if (typeof code !== 'string' || !code || typeof verifier !== 'string' || !verifier) {
      throw new AuthError(400, 'validation_failed', 'invalid request: both auth code and code verifier should be non-empty');
    }
    const flow = this.flows.get(code);
    if (!flow || flow.expiresAt <= this.now() / 1000) {
      throw new AuthError(404, 'flow_state_not_found', 'invalid flow state, no valid flow state found');
    }
    if (!challengeMatches(flow, verifier)) {
      throw new AuthError(403, 'bad_code_verifier', 'code challenge does not match previously saved code verifier');
    }
    this.flows.delete(code);
    return this.#newSession(this.#userById(flow.userId));
  }

  // Where the browser goes after the provider: the redirect target when it is
  // this service's own callback page, else that page anyway (never elsewhere).
  #callbackUrl(req, redirectTo) {
    const port = req.socket.localPort;
    try {
      const target = new URL(redirectTo);
      if (target.protocol === 'https:' && ['localhost', '127.0.0.1'].includes(target.hostname) &&
          Number(target.port || 443) === port && target.pathname === CALLBACK_PATH) {
        return target;
      }
    } catch { /* fall through */ }
    return new URL(`https://localhost:${port}${CALLBACK_PATH}`);
  }

  #authorize(req, res, url) {
    const params = url.searchParams;
    if (params.get('provider') !== 'google') throw new AuthError(400, 'validation_failed', 'Unsupported provider: provider is not enabled');
    const challenge = params.get('code_challenge');
    const method = params.get('code_challenge_method') ?? 's256';
    if (challenge && !['s256', 'plain'].includes(method.toLowerCase())) {
      throw new AuthError(400, 'validation_failed', 'Unsupported code challenge method');
    }
    // The stand-in provider signs the same Google account in every time.
    const user = this.users.get(GOOGLE_ACCOUNT.email) ??
      this.#createUser(GOOGLE_ACCOUNT.email, 'google', undefined, { ...GOOGLE_ACCOUNT, email_verified: true });
    const target = this.#callbackUrl(req, params.get('redirect_to'));
    if (challenge) {
      const code = randomUUID();
      this.flows.set(code, { userId: user.id, challenge, method, expiresAt: this.now() / 1000 + CODE_TTL_SECONDS });
      target.searchParams.set('code', code);
    } else {
      // Without a challenge the library expects the implicit flow's fragment.
      const s = this.#newSession(user);
      target.hash = new URLSearchParams({
        access_token: s.access_token, expires_at: String(s.expires_at), expires_in: String(s.expires_in),
        refresh_token: s.refresh_token, token_type: 'bearer',
      }).toString();
    }
    res.writeHead(302, { Location: target.toString(), 'Content-Length': 0 });
    res.end();
  }

  #bearerUser(req) {
    const token = bearerToken(req);
    if (!token) throw new AuthError(401, 'no_authorization', 'This endpoint requires a valid Bearer token');
    const { record, problem } = this.tokens.inspect(token);
    if (problem === 'revoked') throw new AuthError(403, 'session_not_found', 'Session from session_id claim in JWT does not exist');
    if (problem) throw new AuthError(403, 'bad_jwt', `invalid JWT: unable to parse or verify signature, token is ${problem === 'expired' ? 'expired' : 'invalid'}`);
    return { user: this.#userById(record.userId), sessionId: record.sessionId };
  }

  #logout(req, scope) {
    if (!['global', 'local', 'others'].includes(scope)) throw new AuthError(400, 'validation_failed', 'Unsupported logout scope');
    const { user, sessionId } = this.#bearerUser(req);
    const ended = new Set();
    for (const session of this.sessions.values()) {
      if (session.userId !== user.id || session.ended) continue;
      const mine = session.id === sessionId;
      if (scope === 'global' || (scope === 'local' && mine) || (scope === 'others' && !mine)) {
        session.ended = true;
        ended.add(session.id);
      }
    }
    this.tokens.revokeSessions(ended);
  }
}
