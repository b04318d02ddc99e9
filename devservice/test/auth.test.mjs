import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { describe, test } from 'node:test';
import { GOOGLE_ACCOUNT } from '../lib/auth.mjs';
import { control, openAudio, request, startService } from './helpers.mjs';

const LIBRARY_HEADERS = { apikey: 'velkaro-dev-publishable-key', 'x-client-info': 'test', 'x-supabase-api-version': '2024-01-01' };
const EMAIL = 'ada@example.com';
const PASSWORD = 'correct horse';

const call = (service, method, path, body, headers = {}) =>
  request(service, method, `/auth/v1${path}`, { headers: { ...LIBRARY_HEADERS, ...headers }, body });
const signUp = (service, email = EMAIL, password = PASSWORD) => call(service, 'POST', '/signup', { email, password, data: {} });
const signIn = (service, password = PASSWORD) => call(service, 'POST', '/token?grant_type=password', { email: EMAIL, password });
const refresh = (service, refreshToken) => call(service, 'POST', '/token?grant_type=refresh_token', { refresh_token: refreshToken });
const credits = (service, token) => request(service, 'GET', '/api/credits', { headers: { authorization: `Bearer ${token}` } });

const jwtPayload = (token) => JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString('utf8'));

describe('e-mail accounts', () => {
  test('sign-up signs in at once with a session the library accepts', async (t) => {
    const service = await startService(t);
    const res = await signUp(service);
    assert.equal(res.status, 200);
    const s = res.json;
    assert.equal(s.token_type, 'bearer');
    assert.equal(s.expires_in, 3600);
    assert.ok(s.refresh_token);
    assert.equal(s.user.email, EMAIL);
    // The library reads the expiry from the token itself.
    assert.equal(jwtPayload(s.access_token).exp, s.expires_at);
    assert.equal((await credits(service, s.access_token)).status, 200);
  });

  const refused = [
    { name: 'an existing account', first: true, email: EMAIL, password: PASSWORD, status: 422, code: 'user_already_exists', msg: 'User already registered' },
    { name: 'a 5-character password', email: 'b@example.com', password: '12345', status: 422, code: 'weak_password', msg: 'Password should be at least 6 characters.' },
    { name: 'an invalid e-mail', email: 'nobody', password: PASSWORD, status: 400, code: 'validation_failed', msg: 'Unable to validate email address: invalid format' },
  ];
  for (const row of refused) {
    test(`sign-up refuses ${row.name}`, async (t) => {
      const service = await startService(t);
      if (row.first) await signUp(service);
      const res = await signUp(service, row.email, row.password);
      assert.equal(res.status, row.status);
      assert.equal(res.json.code, row.code);
      assert.equal(res.json.error_code, row.code);
      assert.equal(res.json.msg, row.msg);
    });
  }

  test('password sign-in, and the error the library shows for a wrong password', async (t) => {
    const service = await startService(t);
    await signUp(service);
    const ok = await signIn(service);
    assert.equal(ok.status, 200);
    assert.equal(ok.json.user.email, EMAIL);
    const wrong = await signIn(service, 'wrong password');
    assert.equal(wrong.status, 400);
    assert.equal(wrong.headers['x-supabase-api-version'], '2024-01-01');
    assert.deepEqual(wrong.json, { code: 'invalid_credentials', error_code: 'invalid_credentials', msg: 'Invalid login credentials' });
    const { requests } = await control(service, '/control/state');
    assert.equal(requests.at(-1).body.password, '[redacted]');
  });

  test('requests without the apikey header are refused', async (t) => {
    const service = await startService(t);
    const res = await request(service, 'POST', '/auth/v1/signup', { body: { email: EMAIL, password: PASSWORD } });
    assert.equal(res.status, 401);
    assert.equal(res.json.message, 'No API key found in request');
  });
});

describe('tokens', () => {
  test('refresh rotates the refresh token and refuses a used one', async (t) => {
    const service = await startService(t);
    const first = (await signUp(service)).json;
    const second = await refresh(service, first.refresh_token);
    assert.equal(second.status, 200);
    assert.notEqual(second.json.refresh_token, first.refresh_token);
    assert.notEqual(second.json.access_token, first.access_token);
    const reused = await refresh(service, first.refresh_token);
    assert.deepEqual([reused.status, reused.json.code], [400, 'refresh_token_already_used']);
    assert.equal((await refresh(service, second.json.refresh_token)).status, 200);
    const unknown = await refresh(service, 'never-issued');
    assert.deepEqual([unknown.status, unknown.json.code], [400, 'refresh_token_not_found']);
  });

  test('access tokens expire after the TTL for the API, the audio socket and /user', async (t) => {
    let clock = Date.parse('2030-01-01T00:00:00Z');
    const service = await startService(t, { now: () => clock, accessTokenTtlS: 60 });
    const s = (await signUp(service)).json;
    assert.equal(s.expires_in, 60);
    const client = await openAudio(service, { token: s.access_token });
    client.ws.close();
    clock += 61 * 1000;
    assert.equal((await credits(service, s.access_token)).status, 401);
    await assert.rejects(openAudio(service, { token: s.access_token }), { status: 401 });
    const user = await call(service, 'GET', '/user', undefined, { authorization: `Bearer ${s.access_token}` });
    assert.deepEqual([user.status, user.json.code], [403, 'bad_jwt']);
    // The refresh token still gives a fresh access token.
    assert.equal((await credits(service, (await refresh(service, s.refresh_token)).json.access_token)).status, 200);
  });

  const refreshFaults = [
    { refresh: 'refuse', status: 400, code: 'refresh_token_not_found' },
    { refresh: '429', status: 429, code: 'over_request_rate_limit' },
    { refresh: '503', status: 503, code: 'unexpected_failure' },
  ];
  for (const row of refreshFaults) {
    test(`a scripted refresh fault "${row.refresh}" answers every refresh until set back`, async (t) => {
      const service = await startService(t);
      const s = (await signUp(service)).json;
      assert.deepEqual(await control(service, '/control/auth', { refresh: row.refresh }), { faults: { refresh: row.refresh, reachable: true } });
      for (let i = 0; i < 2; i++) {
        const res = await refresh(service, s.refresh_token);
        assert.deepEqual([res.status, res.json.code], [row.status, row.code]);
      }
      // Password sign-in is not affected, and the refresh token was not spent.
      assert.equal((await signIn(service)).status, 200);
      await control(service, '/control/auth', { refresh: 'normal' });
      assert.equal((await refresh(service, s.refresh_token)).status, 200);
    });
  }

  test('a scripted raw refresh answer is sent as given until set back', async (t) => {
    const service = await startService(t);
    const s = (await signUp(service)).json;
    const page = '<html><body>Forbidden by proxy</body></html>';
    const rows = [
      { refresh: { status: 403, body: page }, contentType: 'text/html; charset=utf-8' },
      { refresh: { status: 408, body: '' }, contentType: 'text/html; charset=utf-8' },
      { refresh: { status: 400, body: '{"error":"invalid_grant"}' }, contentType: 'application/json' },
    ];
    for (const row of rows) {
      assert.deepEqual(await control(service, '/control/auth', { refresh: row.refresh }), { faults: { refresh: row.refresh, reachable: true } });
      const res = await refresh(service, s.refresh_token);
      assert.deepEqual([res.status, res.text, res.headers['content-type']], [row.refresh.status, row.refresh.body, row.contentType]);
    }
    // Other grants are not affected, and the refresh token was not spent.
    assert.equal((await signIn(service)).status, 200);
    await control(service, '/control/auth', { refresh: 'normal' });
    assert.equal((await refresh(service, s.refresh_token)).status, 200);
  });

  test('an unreachable sign-in server drops connections; the API and a reset are not affected', async (t) => {
    const service = await startService(t);
    const s = (await signUp(service)).json;
    await control(service, '/control/auth', { reachable: false });
    await assert.rejects(refresh(service, s.refresh_token), { code: 'ECONNRESET' });
    await assert.rejects(call(service, 'POST', '/logout', undefined, { authorization: `Bearer ${s.access_token}` }));
    assert.equal((await credits(service, s.access_token)).status, 200);
    await control(service, '/control/reset', {});
    assert.equal((await signUp(service)).status, 200);
  });

  test('a refresh fault that is not scripted is refused by the control port', async (t) => {
    const service = await startService(t);
    for (const refresh of ['418', { status: 99, body: '' }, { status: 403 }, { status: 403, body: 1 }]) {
      await assert.rejects(control(service, '/control/auth', { refresh }), { status: 400 }, JSON.stringify(refresh));
    }
    await assert.rejects(control(service, '/control/auth', { reachable: 'no' }), { status: 400 });
  });

  test('GET /user answers the signed-in user', async (t) => {
    const service = await startService(t);
    const s = (await signUp(service)).json;
    const res = await call(service, 'GET', '/user', undefined, { authorization: `Bearer ${s.access_token}` });
    assert.equal(res.status, 200);
    assert.deepEqual([res.json.id, res.json.email], [s.user.id, EMAIL]);
  });

  const scopes = [
    { scope: 'global', thisSession: false, otherSession: false },
    { scope: 'local', thisSession: false, otherSession: true },
    { scope: 'others', thisSession: true, otherSession: false },
  ];
  for (const row of scopes) {
    test(`logout with scope ${row.scope} ends the right sessions`, async (t) => {
      const service = await startService(t);
      const mine = (await signUp(service)).json;
      const other = (await signIn(service)).json;
      const res = await call(service, 'POST', `/logout?scope=${row.scope}`, undefined, { authorization: `Bearer ${mine.access_token}` });
      assert.equal(res.status, 204);
      const alive = async (s) => (await credits(service, s.access_token)).status === 200;
      assert.equal(await alive(mine), row.thisSession);
      assert.equal(await alive(other), row.otherSession);
      if (!row.thisSession) {
        assert.equal((await refresh(service, mine.refresh_token)).status, 400);
        const user = await call(service, 'GET', '/user', undefined, { authorization: `Bearer ${mine.access_token}` });
        assert.deepEqual([user.status, user.json.code], [403, 'session_not_found']);
      }
    });
  }
});

describe('Google sign-in', () => {
  const verifier = randomBytes(32).toString('hex');
  const challenge = createHash('sha256').update(verifier).digest('base64url');

  function authorize(service, params) {
    const q = new URLSearchParams({ provider: 'google', skip_http_redirect: 'true', ...params });
    return request(service, 'GET', `/auth/v1/authorize?${q}`);
  }

  test('PKCE: authorize redirects to the callback page with a code that only the right verifier exchanges, once', async (t) => {
    const service = await startService(t);
    const own = `https://localhost:${service.port}/auth/callback`;
    const res = await authorize(service, { redirect_to: own, code_challenge: challenge, code_challenge_method: 's256' });
    assert.equal(res.status, 302);
    const location = new URL(res.headers.location);
    assert.equal(`${location.origin}${location.pathname}`, own);
    const code = location.searchParams.get('code');
    assert.ok(code);

    const exchange = (v) => call(service, 'POST', '/token?grant_type=pkce', { auth_code: code, code_verifier: v });
    const wrong = await exchange(`${verifier}x`);
    assert.deepEqual([wrong.status, wrong.json.code], [403, 'bad_code_verifier']);
    const right = await exchange(verifier);
    assert.equal(right.status, 200);
    assert.equal(right.json.user.email, GOOGLE_ACCOUNT.email);
    assert.equal(right.json.user.app_metadata.provider, 'google');
    const again = await exchange(verifier);
    assert.deepEqual([again.status, again.json.code], [404, 'flow_state_not_found']);
  });

  test('without a challenge the redirect carries the tokens in the fragment', async (t) => {
    const service = await startService(t);
    const res = await authorize(service, { redirect_to: `https://localhost:${service.port}/auth/callback` });
    const fragment = new URLSearchParams(new URL(res.headers.location).hash.slice(1));
    assert.equal(fragment.get('token_type'), 'bearer');
    assert.ok(fragment.get('refresh_token'));
    assert.equal((await credits(service, fragment.get('access_token'))).status, 200);
  });

  const targets = [
    { name: 'another host', redirectTo: 'https://evil.example/auth/callback' },
    { name: 'another path', redirectTo: (s) => `https://localhost:${s.port}/elsewhere` },
    { name: 'another port', redirectTo: (s) => `https://localhost:${s.port + 1}/auth/callback` },
    { name: 'no target', redirectTo: undefined },
  ];
  for (const row of targets) {
    test(`a redirect to ${row.name} goes to the own callback page instead`, async (t) => {
      const service = await startService(t);
      const redirectTo = typeof row.redirectTo === 'function' ? row.redirectTo(service) : row.redirectTo;
      const res = await authorize(service, { ...(redirectTo && { redirect_to: redirectTo }), code_challenge: challenge, code_challenge_method: 's256' });
      const location = new URL(res.headers.location);
      assert.equal(`${location.origin}${location.pathname}`, `https://localhost:${service.port}/auth/callback`);
    });
  }

  test('an unknown provider is refused', async (t) => {
    const service = await startService(t);
    const res = await authorize(service, { provider: 'github' });
    assert.deepEqual([res.status, res.json.code], [400, 'validation_failed']);
  });

  test('the callback page hands its query and fragment to the app scheme', async (t) => {
    const service = await startService(t);
    const res = await request(service, 'GET', '/auth/callback?code=abc');
    assert.equal(res.status, 200);
    assert.match(res.headers['content-type'], /^text\/html/);
    assert.match(res.text, /'velkaro:\/\/auth\/callback' \+ window\.location\.search \+ window\.location\.hash/);
    assert.match(res.text, /window\.location\.replace\(target\)/);
  });
});
