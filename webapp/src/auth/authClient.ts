import { createClient } from '@supabase/supabase-js';
import { AUTH_PUBLISHABLE_KEY, AUTH_URL } from '../config';
import { authSettings } from './authSettings';
import { secureSessionStorage } from './secureSessionStorage';

const settings = authSettings(AUTH_URL, AUTH_PUBLISHABLE_KEY);

// The one sign-in client of the app. PKCE binds a browser sign-in to the
// verifier this client stored when it started, so a callback URL made
// elsewhere cannot complete it.
export const authClient = createClient(settings.url, settings.publishableKey, {
  auth: { flowType: 'pkce', storage: secureSessionStorage },
});

export type AuthApi = typeof authClient.auth;
export type { Session } from '@supabase/supabase-js';
