const SCHEME_PREFIX = 'velkaro://';
// Only there so that a standard URL parser reads the rest as path and query.
const PARSE_BASE = 'https://callback.invalid/';

// The authorisation code a sign-in callback URL (velkaro://auth/callback?code=…)
// carries, or null. Tokens in a fragment are not taken: only a code can be
// tied to the verifier of the sign-in that waits. Throws when the URL cannot
// be parsed.
export function callbackCode(url: string): string | null {
  const parsable = url.startsWith(SCHEME_PREFIX) ? PARSE_BASE + url.slice(SCHEME_PREFIX.length) : url;
  return new URL(parsable).searchParams.get('code') || null;
}
