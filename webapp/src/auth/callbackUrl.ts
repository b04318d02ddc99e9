// What a sign-in callback URL (velkaro://auth/callback...) carries: the two
// tokens in its fragment, or a code in its query.
export type AuthCallback =
  | { kind: 'tokens'; accessToken: string; refreshToken: string }
  | { kind: 'code'; code: string }
  | { kind: 'none' };

const SCHEME_PREFIX = 'velkaro://';
// Only there so that a standard URL parser reads the rest as path and query.
const PARSE_BASE = 'https://callback.invalid/';

// Throws when the URL cannot be parsed.
export function parseAuthCallback(url: string): AuthCallback {
  const hash = url.indexOf('#');
  if (hash >= 0) {
    const fragment = new URLSearchParams(url.slice(hash + 1));
    const accessToken = fragment.get('access_token');
    const refreshToken = fragment.get('refresh_token');
    if (accessToken && refreshToken) return { kind: 'tokens', accessToken, refreshToken };
  }
  const parsable = url.startsWith(SCHEME_PREFIX) ? PARSE_BASE + url.slice(SCHEME_PREFIX.length) : url;
  const code = new URL(parsable).searchParams.get('code');
  return code ? { kind: 'code', code } : { kind: 'none' };
}
