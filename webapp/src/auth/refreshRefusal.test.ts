import { isAuthRetryableFetchError } from '@supabase/supabase-js';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFakeTransport } from '../shell/fake';
import { setTransport } from '../shell/transport';
import { asRefreshAnswer, refreshRefused } from './refreshRefusal';
import { AUTH_STORAGE_KEY } from './secureSessionStorage';

const HTML = '<html><body><h1>403 Forbidden</h1></body></html>';

describe('asRefreshAnswer', () => {
  it.each([
    { name: 'refresh token not found', status: 400, body: '{"code":"refresh_token_not_found","msg":"Invalid Refresh Token"}', refused: true },
    { name: 'refresh token already used', status: 400, body: '{"error_code":"refresh_token_already_used","msg":"Already Used"}', refused: true },
    { name: 'session not found', status: 403, body: '{"code":"session_not_found","msg":"gone"}', refused: true },
    { name: 'invalid grant, OAuth form', status: 400, body: '{"error":"invalid_grant","error_description":"Invalid Refresh Token"}', refused: true },
    { name: 'a request timeout', status: 408, body: '', refused: false },
    { name: 'a 5xx the library does not retry', status: 505, body: '{"code":"unexpected_failure"}', refused: false },
    { name: 'a proxy page', status: 403, body: HTML, refused: false },
    { name: 'a rate limit', status: 429, body: '{"code":"over_request_rate_limit","msg":"slow down"}', refused: false },
    { name: 'another 4xx of the auth API', status: 400, body: '{"code":"validation_failed","msg":"bad"}', refused: false },
  ])('$name: $status is handed on as a refusal: $refused', async ({ status, body, refused }) => {
    const answer = await asRefreshAnswer(new Response(body, { status }));
    expect(answer.status).toBe(refused ? status : 503);
    const text = await answer.text();
    if (refused) expect(JSON.parse(text).error_code).toMatch(/^(refresh_token|session_not|invalid_grant)/);
    else expect(text).toBe(body);
  });

  it('a success passes unchanged', async () => {
    const ok = new Response('{"access_token":"a"}', { status: 200 });
    expect(await asRefreshAnswer(ok)).toBe(ok);
  });
});

// The configured client, refreshing a stored session whose access token has
// run out: the library's own decision to end the session is what counts.
describe('the sign-in client refreshing', () => {
  afterEach(() => {
    setTransport(null);
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  // Each test its own refresh token: the library remembers a failed one a while.
  let refreshToken = 0;
  async function refreshAgainst(answer: () => Response) {
    const secure = new Map<string, string>([[AUTH_STORAGE_KEY, JSON.stringify({
      access_token: 'old', refresh_token: `r${++refreshToken}`, token_type: 'bearer', expires_in: 3600,
      expires_at: Math.floor(Date.now() / 1000) - 60, user: { id: 'u1', email: 'ann@example.com', aud: 'authenticated' },
    })]]);
    // A page of its own: the session storage keeps what it read for the
    // page's life.
    vi.resetModules();
    (await import('../shell/transport')).setTransport(createFakeTransport('main', {
      'plugin:secure-store|get': ({ key }) => secure.get(key as string) ?? null,
      'plugin:secure-store|set': ({ key, value }) => void secure.set(key as string, value as string),
      'plugin:secure-store|remove': ({ key }) => void secure.delete(key as string),
    }));
    vi.stubGlobal('fetch', vi.fn(async () => answer()));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { authClient } = await vi.importActual<typeof import('./authClient')>('./authClient');
    const refreshed = authClient.auth.refreshSession();
    // The library backs off between retries of an answer it retries.
    await vi.advanceTimersByTimeAsync(60_000);
    const { error } = await refreshed;
    authClient.auth.stopAutoRefresh();
    return { error, kept: secure.has(AUTH_STORAGE_KEY) };
  }

  it.each([
    { name: '408', answer: () => new Response('', { status: 408 }) },
    { name: 'a proxy page with 403', answer: () => new Response(HTML, { status: 403, headers: { 'Content-Type': 'text/html' } }) },
  ])('keeps the session after $name and reports no refusal', async ({ answer }) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { error, kept } = await refreshAgainst(answer);
    expect(isAuthRetryableFetchError(error)).toBe(true);
    expect(refreshRefused(error)).toBe(false);
    expect(kept).toBe(true);
  });

  it('ends the session when the refresh token is refused', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { error, kept } = await refreshAgainst(() => new Response(
      '{"code":"refresh_token_not_found","error_code":"refresh_token_not_found","msg":"Invalid Refresh Token: Refresh Token Not Found"}',
      { status: 400, headers: { 'Content-Type': 'application/json', 'X-Supabase-Api-Version': '2024-01-01' } }));
    expect(refreshRefused(error)).toBe(true);
    expect(kept).toBe(false);
  });
});
