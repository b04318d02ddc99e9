import { AuthApiError, AuthRetryableFetchError } from '@supabase/supabase-js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { authClient } from '../auth/authClient';
import { fakeSession, type FakeAuthClient } from '../auth/fakeAuthClient';
import { createFakeTransport, type FakeTransport } from '../shell/fake';
import { setTransport } from '../shell/transport';
import { API_BASE_URL } from './apiBase';
import { describeError, NETWORK_ERROR_MSG, NetworkError } from './errors';
import { scriptFetch, statusResponse } from './fixtures/http';
import { clearSessionExpiredNotice, sessionExpiredNoticePending } from '../auth/sessionEnd';
import { authorizedFetch, TOKEN_FRESH_MARGIN_MS, verifiedAuthToken } from './session';


const fake = authClient as unknown as FakeAuthClient;
const EXPIRED = 'Your sign-in has expired - please sign in again.';
const UNREACHABLE = 'Could not reach the sign-in server. Check your connection and try again.';
const STOPS = ['stop_interview_deepgram', 'stop_velk_interview_deepgram'];
let transport: FakeTransport;

beforeEach(() => {
  fake.reset();
  fake.notify('INITIAL_SESSION', null);
  fake.session = fakeSession('token-1');
  clearSessionExpiredNotice();
  transport = createFakeTransport('main', {
    stop_interview_deepgram: () => null,
    stop_velk_interview_deepgram: () => { throw 'No interview session is running'; },
    'plugin:secure-store|remove': () => null,
  });
  setTransport(transport);
});

afterEach(() => {
  setTransport(null);
  vi.unstubAllGlobals();
});

const invoked = () => transport.calls.map((call) => call.cmd).filter((cmd) => STOPS.includes(cmd));

describe('authorizedFetch', () => {
  it('sends the current token to the API base, replacing a given Authorization', async () => {
    const sent = scriptFetch(statusResponse(202));
    const response = await authorizedFetch('/credits', { headers: { Authorization: 'Bearer stale', 'X-Test': '1' } });
    expect(response.status).toBe(202);
    expect(sent).toEqual([expect.objectContaining({ url: `${API_BASE_URL}/credits`, authorization: 'Bearer token-1' })]);
  });

  it.each([403, 404, 500])('returns a %i answer without refreshing', async (status) => {
    scriptFetch(statusResponse(status));
    expect((await authorizedFetch('/chat')).status).toBe(status);
    expect(fake.callsOf('refreshSession')).toHaveLength(0);
  });

  it('refreshes once after a 401 and retries with the new token; later requests use it too', async () => {
    const sent = scriptFetch(statusResponse(401), statusResponse(200, 'ok'), statusResponse(200));
    const response = await authorizedFetch('/chat', { method: 'POST', body: JSON.stringify({ a: 1 }) });
    expect(await response.text()).toBe('ok');
    await authorizedFetch('/credits');
    expect(sent.map((request) => request.authorization)).toEqual(['Bearer token-1', 'Bearer refreshed-1', 'Bearer refreshed-1']);
    expect(sent[1]).toMatchObject({ method: 'POST', body: { a: 1 } });
    expect(fake.callsOf('refreshSession')).toHaveLength(1);
    expect(sessionExpiredNoticePending()).toBe(false);
  });

  it('a second 401 stops both captures, signs out locally and reports the expiry', async () => {
    scriptFetch(statusResponse(401), statusResponse(401));
    await expect(authorizedFetch('/chat')).rejects.toThrow(EXPIRED);
    expect(invoked()).toEqual(STOPS);
    expect(fake.callsOf('signOut')).toEqual([[{ scope: 'local' }]]);
    expect(fake.session).toBeNull();
    expect(sessionExpiredNoticePending()).toBe(true);
    clearSessionExpiredNotice();
    expect(sessionExpiredNoticePending()).toBe(false);
  });

  it('signs out only after both stop commands have settled', async () => {
    let finishStop: () => void = () => {};
    transport = createFakeTransport('main', {
      stop_interview_deepgram: () => new Promise<void>((resolve) => { finishStop = resolve; }),
      stop_velk_interview_deepgram: () => null,
      'plugin:secure-store|remove': () => null,
    });
    setTransport(transport);
    scriptFetch(statusResponse(401), statusResponse(401));
    const outcome = authorizedFetch('/chat').catch((error: Error) => error.message);
    await vi.waitFor(() => expect(invoked()).toEqual(STOPS));
    expect(fake.callsOf('signOut')).toHaveLength(0);
    finishStop();
    expect(await outcome).toBe(EXPIRED);
    expect(fake.callsOf('signOut')).toHaveLength(1);
  });

  it.each([
    { name: 'refused refresh token', refresh: () => ({ data: { session: null, user: null },
      error: new AuthApiError('Invalid Refresh Token: Already Used', 400, 'refresh_token_already_used') }),
    want: EXPIRED, expired: true },
    { name: 'auth service unreachable', refresh: () => ({ data: { session: null, user: null },
      error: new AuthRetryableFetchError('Failed to fetch', 0) }), want: UNREACHABLE, expired: false },
    { name: 'auth service answering 503', refresh: () => ({ data: { session: null, user: null },
      error: new AuthRetryableFetchError('{}', 503) }), want: UNREACHABLE, expired: false },
    { name: 'auth service answering 429', refresh: () => ({ data: { session: null, user: null },
      error: new AuthApiError('Request rate limit reached', 429, 'over_request_rate_limit') }),
    want: UNREACHABLE, expired: false },
    { name: 'no session and no refusal', refresh: () => ({ data: { session: null, user: null }, error: null }),
      want: UNREACHABLE, expired: false },
    { name: 'refresh call rejects', refresh: () => Promise.reject(new TypeError('Load failed')), want: UNREACHABLE,
      expired: false },
  ])('401 then $name', async ({ refresh, want, expired }) => {
    fake.answer.refreshSession = refresh;
    const sent = scriptFetch(statusResponse(401));
    await expect(authorizedFetch('/chat')).rejects.toThrow(want);
    expect(sent).toHaveLength(1);
    expect(sessionExpiredNoticePending()).toBe(expired);
    expect(invoked()).toEqual(expired ? STOPS : []);
    expect(fake.session === null).toBe(expired);
  });

  it('two requests meeting a 401 together share one refresh', async () => {
    let releaseRefresh: () => void = () => {};
    fake.answer.refreshSession = () => new Promise((resolve) => {
      releaseRefresh = () => {
        fake.session = fakeSession('refreshed-shared');
        resolve({ data: { session: fake.session, user: fake.session.user }, error: null });
      };
    });
    const sent = scriptFetch(statusResponse(401), statusResponse(401), statusResponse(200), statusResponse(200));
    const both = Promise.all([authorizedFetch('/chat'), authorizedFetch('/credits')]);
    await vi.waitFor(() => expect(fake.callsOf('refreshSession')).toHaveLength(1));
    releaseRefresh();
    expect((await both).map((response) => response.status)).toEqual([200, 200]);
    expect(fake.callsOf('refreshSession')).toHaveLength(1);
    expect(sent.slice(2).map((request) => request.authorization)).toEqual(['Bearer refreshed-shared', 'Bearer refreshed-shared']);
  });

  it('a 401 for a token already replaced retries with the current one', async () => {
    const sent = scriptFetch(() => {
      fake.session = fakeSession('token-2');
      return statusResponse(401);
    }, statusResponse(200));
    expect((await authorizedFetch('/chat')).status).toBe(200);
    expect(fake.callsOf('refreshSession')).toHaveLength(0);
    expect(sent[1].authorization).toBe('Bearer token-2');
  });

  // getSession refreshes an expired token itself and answers with the
  // refresh's failure.
  it.each([
    { name: 'no session', session: null, error: null, want: 'Not authenticated. Please log in.', expired: false },
    { name: 'session without a token', session: { ...fakeSession(), access_token: '' }, error: null,
      want: 'Not authenticated. Please log in.', expired: false },
    { name: 'refresh refused', session: null, error: new AuthApiError('Invalid Refresh Token: Refresh Token Not Found',
      400, 'refresh_token_not_found'), want: EXPIRED, expired: true },
    { name: 'refresh without an answer', session: null, error: new AuthRetryableFetchError('Failed to fetch', 0),
      want: NETWORK_ERROR_MSG, expired: false },
    { name: 'refresh answered 503', session: null, error: new AuthRetryableFetchError('{}', 503),
      want: UNREACHABLE, expired: false },
  ])('$name: fails before sending', async ({ session, error, want, expired }) => {
    fake.answer.getSession = () => ({ data: { session }, error });
    const sent = scriptFetch();
    const failure = await authorizedFetch('/chat').catch((reason: unknown) => reason);
    expect(describeError(failure)).toBe(want);
    expect(sent).toHaveLength(0);
    expect(sessionExpiredNoticePending()).toBe(expired);
    expect(invoked()).toEqual(expired ? STOPS : []);
  });

  it('a request that cannot be sent is a network failure', async () => {
    scriptFetch(new TypeError('Failed to fetch'));
    const failure = await authorizedFetch('/chat').catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(NetworkError);
    expect(describeError(failure)).toBe(NETWORK_ERROR_MSG);
  });
});

describe('the announced token', () => {
  // A session as the sign-in client announces it, expiring `inMs` from now.
  const announce = (token: string, inMs: number) =>
    fake.notify('TOKEN_REFRESHED', { ...fakeSession(token), expires_at: Math.floor((Date.now() + inMs) / 1000) } as never);

  it('sends the request at once, without reading the stored session', () => {
    announce('announced', 3600_000);
    const sent = scriptFetch(statusResponse(200));
    void authorizedFetch('/chat', { method: 'POST' });
    expect(sent.map((request) => request.authorization)).toEqual(['Bearer announced']);
    expect(fake.callsOf('getSession')).toHaveLength(0);
  });

  it.each([
    ['close to expiry', () => announce('announced', TOKEN_FRESH_MARGIN_MS - 5_000)],
    ['announced without a session since', () => { announce('announced', 3600_000); fake.notify('INITIAL_SESSION', null); }],
  ])('%s: the client is asked for the token', async (_name, setUp) => {
    setUp();
    const sent = scriptFetch(statusResponse(200));
    await authorizedFetch('/chat');
    expect(sent[0].authorization).toBe('Bearer token-1');
    expect(fake.callsOf('getSession')).toHaveLength(1);
  });

  it('a 401 for it refreshes and retries with the new token', async () => {
    announce('announced', 3600_000);
    fake.session = fakeSession('announced');
    const sent = scriptFetch(statusResponse(401), statusResponse(200));
    expect((await authorizedFetch('/chat')).status).toBe(200);
    expect(sent.map((request) => request.authorization)).toEqual(['Bearer announced', 'Bearer refreshed-1']);
  });
});

describe('verifiedAuthToken', () => {
  it.each([
    { name: 'accepted token', answers: [statusResponse(200)], want: 'token-1' },
    { name: 'server error on /credits', answers: [statusResponse(500)], want: 'token-1' },
    { name: 'offline with a held session', answers: [new TypeError('Failed to fetch')], want: 'token-1' },
    { name: 'refreshed after a 401', answers: [statusResponse(401), statusResponse(200)], want: 'refreshed-1' },
    { name: 'offline on the retry', answers: [statusResponse(401), new TypeError('Failed to fetch')], want: 'refreshed-1' },
  ])('$name gives $want', async ({ answers, want }) => {
    const sent = scriptFetch(...answers);
    expect(await verifiedAuthToken()).toBe(want);
    expect(sent[0]).toMatchObject({ url: `${API_BASE_URL}/credits`, method: 'GET', body: undefined });
  });

  it.each([
    { name: 'expired sign-in', setup: () => scriptFetch(statusResponse(401), statusResponse(401)), want: EXPIRED },
    { name: 'no session', setup: () => { fake.session = null; scriptFetch(); }, want: 'Not authenticated. Please log in.' },
    { name: 'offline with an expired token', setup: () => {
      fake.answer.getSession = () => ({ data: { session: null }, error: new AuthRetryableFetchError('Failed to fetch', 0) });
      scriptFetch();
    }, want: NETWORK_ERROR_MSG },
    { name: 'sign-in server unreachable', setup: () => {
      fake.answer.refreshSession = () => ({ data: { session: null, user: null }, error: null });
      scriptFetch(statusResponse(401));
    }, want: UNREACHABLE },
  ])('$name is passed on', async ({ setup, want }) => {
    setup();
    expect(describeError(await verifiedAuthToken().catch((reason: unknown) => reason))).toBe(want);
  });
});

describe('describeError', () => {
  it.each([
    { name: 'network failure', failure: new NetworkError(new TypeError('Load failed')), want: NETWORK_ERROR_MSG },
    { name: 'error', failure: new Error('Proxy error 500: boom'), want: 'Proxy error 500: boom' },
    { name: 'browser fetch text is not matched', failure: new TypeError('Failed to fetch'), want: 'Failed to fetch' },
    { name: 'string', failure: 'oops', want: 'Unknown error' },
    { name: 'undefined', failure: undefined, want: 'Unknown error' },
    { name: 'plain object', failure: { message: 'x' }, want: 'Unknown error' },
  ])('$name', ({ failure, want }) => {
    expect(describeError(failure)).toBe(want);
  });
});
