import { afterEach, describe, expect, it, vi } from 'vitest';
import { AUTH_URL } from '../config';
import { createFakeTransport } from '../shell/fake';
import { setTransport } from '../shell/transport';
import { OAUTH_REDIRECT_URL } from './authSettings';

afterEach(() => {
  setTransport(null);
  vi.unstubAllGlobals();
});

// The configured client itself (every other test uses the fake): a browser
// sign-in is bound to a verifier kept in the secure store, and the session
// it yields lands there too, never in local storage.
describe('authClient', () => {
  it('completes a browser sign-in by code with the stored verifier', async () => {
    const secure = new Map<string, string>();
    setTransport(createFakeTransport('main', {
      'plugin:secure-store|get': ({ key }) => secure.get(key as string) ?? null,
      'plugin:secure-store|set': ({ key, value }) => void secure.set(key as string, value as string),
      'plugin:secure-store|remove': ({ key }) => void secure.delete(key as string),
    }));
    localStorage.clear();
    const tokenRequests: { url: string; body: Record<string, string> }[] = [];
    vi.stubGlobal('fetch', vi.fn(async (url: string, init: RequestInit) => {
      tokenRequests.push({ url: String(url), body: JSON.parse(String(init.body)) });
      return new Response(JSON.stringify({
        access_token: 'access-1', refresh_token: 'refresh-1', token_type: 'bearer', expires_in: 3600,
        expires_at: Math.floor(Date.now() / 1000) + 3600, user: { id: 'u1', email: 'ann@example.com', aud: 'authenticated' },
      }), { status: 200, headers: { 'Content-Type': 'application/json' } });
    }));
    const { authClient } = await vi.importActual<typeof import('./authClient')>('./authClient');

    const { data, error } = await authClient.auth.signInWithOAuth({
      provider: 'google', options: { redirectTo: OAUTH_REDIRECT_URL, skipBrowserRedirect: true },
    });
    expect(error).toBeNull();
    const url = new URL(data.url!);
    expect(url.searchParams.get('code_challenge_method')).toBe('s256');
    expect(url.searchParams.get('redirect_to')).toBe(OAUTH_REDIRECT_URL);
    const verifierKey = [...secure.keys()].find((key) => key.endsWith('-code-verifier'));
    expect(verifierKey).toBeDefined();
    const verifier = JSON.parse(secure.get(verifierKey!)!).split('/')[0];

    const exchange = await authClient.auth.exchangeCodeForSession('abc');
    expect(exchange.error).toBeNull();
    expect(tokenRequests).toEqual([{
      url: `${AUTH_URL}/auth/v1/token?grant_type=pkce`,
      body: { auth_code: 'abc', code_verifier: verifier },
    }]);
    expect([...secure.values()].some((value) => value.includes('access-1'))).toBe(true);
    expect(localStorage.length).toBe(0);
  });
});
