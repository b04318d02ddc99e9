// Access tokens: issued by the sign-in stand-in, or scripted by tests.
// Issued tokens are JWT-shaped because the client library decodes them to read
// their expiry; validity is decided by this store, never by the signature.
import { createHmac, randomBytes, randomUUID } from 'node:crypto';

// Scripted states and what they mean to the audio upgrade.
export const TOKEN_STATES = Object.freeze({ valid: 'valid', 401: 'unauthorized', 429: 'busy' });

const b64url = (value) => Buffer.from(typeof value === 'string' ? value : JSON.stringify(value)).toString('base64url');

export class TokenStore {
  constructor({ now, issuer }) {
    this.now = now;
    this.issuer = issuer;
    this.key = randomBytes(32);
    this.clear();
  }

  clear() {
    this.issued = new Map(); // token -> { userId, sessionId, expiresAt (s), revoked }
    this.scripted = new Map(); // token -> 'valid' | 'unauthorized' | 'busy'
  }

  nowSeconds() {
    return Math.floor(this.now() / 1000);
  }

  issue(user, sessionId, ttlSeconds) {
    const iat = this.nowSeconds();
    const exp = iat + ttlSeconds;
    const header = b64url({ alg: 'HS256', typ: 'JWT' });
    const payload = b64url({
      iss: this.issuer,
      sub: user.id,
      aud: 'authenticated',
      exp,
      iat,
      email: user.email,
      role: 'authenticated',
      aal: 'aal1',
      session_id: sessionId,
      is_anonymous: false,
      jti: randomUUID(),
    });
    const signature = createHmac('sha256', this.key).update(`${header}.${payload}`).digest('base64url');
    const token = `${header}.${payload}.${signature}`;
    this.issued.set(token, { userId: user.id, sessionId, expiresAt: exp, revoked: false });
    return { access_token: token, expires_in: ttlSeconds, expires_at: exp };
  }

  // The issued record of a token: { record, problem } where problem is
  // null, 'unknown', 'expired' or 'revoked'.
  inspect(token) {
    const record = this.issued.get(token);
    if (!record) return { record: null, problem: 'unknown' };
    if (record.revoked) return { record, problem: 'revoked' };
    if (record.expiresAt <= this.nowSeconds()) return { record, problem: 'expired' };
    return { record, problem: null };
  }

  revokeSessions(sessionIds) {
    for (const record of this.issued.values()) {
      if (sessionIds.has(record.sessionId)) record.revoked = true;
    }
  }

  script(token, state) {
    const mapped = TOKEN_STATES[state];
    if (!mapped) throw new Error(`token state must be one of ${Object.keys(TOKEN_STATES).join(', ')}`);
    this.scripted.set(token, mapped);
  }

  // 'valid', 'unauthorized' or 'busy'; a scripted state wins over issuance.
  check(token) {
    if (typeof token !== 'string' || token === '') return 'unauthorized';
    const scripted = this.scripted.get(token);
    if (scripted) return scripted;
    return this.inspect(token).problem === null ? 'valid' : 'unauthorized';
  }
}
