import { createClient } from '@supabase/supabase-js';
import { AUTH_PUBLISHABLE_KEY, AUTH_URL } from '../config';
import { authSettings } from './authSettings';
import { AUTH_STORAGE_KEY, secureSessionStorage } from './secureSessionStorage';

const settings = authSettings(AUTH_URL, AUTH_PUBLISHABLE_KEY);

const requestUrl = (input: RequestInfo | URL) => (input instanceof Request ? input.url : String(input));

// The library ends the session on any 4xx answer to a refresh, 429 included,
// and retries only 5xx answers and network failures. A busy server says
// nothing about the refresh token, so its 429 is handed on as a 503: retried,
// and the session kept.
async function authFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  const response = await fetch(input, init);
  if (response.status !== 429 || !requestUrl(input).includes('grant_type=refresh_token')) return response;
  return new Response(response.body, { status: 503, statusText: response.statusText, headers: response.headers });
}

// The one sign-in client of the app. PKCE binds a browser sign-in to the
// verifier this client stored when it started, so a callback URL made
// elsewhere cannot complete it.
export const authClient = createClient(settings.url, settings.publishableKey, {
  auth: { flowType: 'pkce', storage: secureSessionStorage, storageKey: AUTH_STORAGE_KEY },
  global: { fetch: authFetch },
});

export type AuthApi = typeof authClient.auth;
export type { Session } from '@supabase/supabase-js';
