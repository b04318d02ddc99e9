import { isAuthRetryableFetchError } from '@supabase/supabase-js';
import { authClient, type Session } from '../auth/authClient';
import { refreshRefused } from '../auth/refreshRefusal';
import { expireSession } from '../auth/sessionEnd';
import { API_BASE_URL } from './apiBase';
import { NetworkError, NOT_AUTHENTICATED_MSG, SIGN_IN_SERVER_UNREACHABLE_MSG } from './errors';

// The session the sign-in client last announced (at start, sign-in, every
// refresh and sign-out). Reading the stored session is a round trip to the
// native side, so a request takes the announced token while it is well
// short of expiry, and asks the client (which refreshes it) only near that.
let announced: Session | null = null;
authClient.auth.onAuthStateChange((_event, session) => {
  announced = session;
});

// The client's own margin: it refreshes a token this close to expiry.
export const TOKEN_FRESH_MARGIN_MS = 90_000;

function tokenAtHand(): string | null {
  const expiresAt = announced?.expires_at;
  if (!announced?.access_token || expiresAt === undefined) return null;
  return expiresAt * 1000 - Date.now() > TOKEN_FRESH_MARGIN_MS ? announced.access_token : null;
}

// The sign-in client holds the current token. An expired token is refreshed
// inside getSession; a refusal there has already ended the session, and a
// refresh that got no answer leaves it in place.
export async function getAccessToken(): Promise<string> {
  const { data, error } = await authClient.auth.getSession();
  const token = data?.session?.access_token;
  if (token) return token;
  if (isAuthRetryableFetchError(error)) {
    throw error.status === 0 ? new NetworkError(error) : new Error(SIGN_IN_SERVER_UNREACHABLE_MSG);
  }
  if (refreshRefused(error)) return expireSession();
  throw new Error(NOT_AUTHENTICATED_MSG);
}

async function requestRefresh(): Promise<string> {
  let result: Awaited<ReturnType<typeof authClient.auth.refreshSession>>;
  try {
    result = await authClient.auth.refreshSession();
  } catch {
    throw new Error(SIGN_IN_SERVER_UNREACHABLE_MSG);
  }
  const token = result.data?.session?.access_token;
  if (token) return token;
  if (refreshRefused(result.error)) return expireSession();
  throw new Error(SIGN_IN_SERVER_UNREACHABLE_MSG);
}

// Refresh tokens are single-use: requests that meet a 401 together share
// one refresh instead of spending the token twice.
let refreshInFlight: Promise<string> | null = null;

export function refreshAccessToken(): Promise<string> {
  refreshInFlight ??= requestRefresh().finally(() => {
    refreshInFlight = null;
  });
  return refreshInFlight;
}

// A token to retry with after `rejected` met a 401: the current one when
// another request has refreshed meanwhile, else a fresh one.
async function tokenAfterRejection(rejected: string): Promise<string> {
  if (refreshInFlight) return refreshInFlight;
  const current = await getAccessToken();
  return current !== rejected ? current : refreshAccessToken();
}

async function send(path: string, init: RequestInit, token: string): Promise<Response> {
  const headers = new Headers(init.headers);
  headers.set('Authorization', `Bearer ${token}`);
  try {
    return await fetch(`${API_BASE_URL}${path}`, { ...init, headers });
  } catch (error) {
    throw new NetworkError(error);
  }
}

// Sends a request to the API with the user's token. A 401 leads to one
// refresh and one retry; a second 401 means the sign-in is gone. With the
// token at hand the request is on its way before this returns.
export async function authorizedFetch(path: string, init: RequestInit = {}): Promise<Response> {
  const token = tokenAtHand() ?? await getAccessToken();
  const first = await send(path, init, token);
  if (first.status !== 401) return first;
  const second = await send(path, init, await tokenAfterRejection(token));
  if (second.status === 401) return expireSession();
  return second;
}

// The token to hand to a capture session, once the service has accepted it
// (or it was refreshed). Being offline is not a reason to refuse: the audio
// connection reports its own failure.
export async function verifiedAuthToken(): Promise<string> {
  try {
    const response = await authorizedFetch('/credits', { method: 'GET' });
    void response.body?.cancel().catch(() => {});
  } catch (error) {
    if (!(error instanceof NetworkError)) throw error;
  }
  return getAccessToken();
}
