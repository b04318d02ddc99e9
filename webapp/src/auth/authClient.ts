import { createClient } from '@supabase/supabase-js';
import { AUTH_PUBLISHABLE_KEY, AUTH_URL } from '../config';
import { authSettings } from './authSettings';
import { asRefreshAnswer } from './refreshRefusal';
import { AUTH_STORAGE_KEY, secureSessionStorage } from './secureSessionStorage';

const settings = authSettings(AUTH_URL, AUTH_PUBLISHABLE_KEY);

const requestUrl = (input: RequestInfo | URL) => (input instanceof Request ? input.url : String(input));

// Only a refusal of the refresh token ends the session (see asRefreshAnswer).
async function authFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  const response = await fetch(input, init);
  return requestUrl(input).includes('grant_type=refresh_token') ? asRefreshAnswer(response) : response;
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
