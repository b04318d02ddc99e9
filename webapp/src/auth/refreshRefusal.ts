import { isAuthApiError, isAuthSessionMissingError } from '@supabase/supabase-js';

// The auth API's answers that refuse a refresh token for good: unknown,
// already used, its session gone or over. Any other answer to a refresh (a
// timeout, a busy or failing server, a proxy's page) says nothing about the
// token, and the session is kept.
const REFUSAL_CODES = new Set([
  'invalid_grant', 'refresh_token_not_found', 'refresh_token_already_used', 'session_not_found', 'session_expired',
]);

// The refusal code an error body carries: `code` or `error_code` in the
// current form, `error` in the OAuth form.
export function refusalCode(body: string): string | null {
  let value: unknown;
  try {
    value = JSON.parse(body);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null) return null;
  const fields = value as Record<string, unknown>;
  for (const key of ['code', 'error_code', 'error']) {
    const code = fields[key];
    if (typeof code === 'string' && REFUSAL_CODES.has(code)) return code;
  }
  return null;
}

// The answer to a refresh request as the sign-in library is to see it. The
// library ends the session on any answer it does not retry, so everything
// but a refusal is handed on as a 503, which it retries and then reports
// as a failure to reach the server. A refusal keeps its status, and its
// code where the library reads one.
export async function asRefreshAnswer(response: Response): Promise<Response> {
  if (response.ok) return response;
  const body = await response.text().catch(() => '');
  const code = refusalCode(body);
  const init = { status: code ? response.status : 503, statusText: response.statusText, headers: response.headers };
  if (!code) return new Response(body, init);
  return new Response(JSON.stringify({ ...JSON.parse(body), error_code: code }), init);
}

// A sign-in library error that is the auth API refusing the session itself.
export function refreshRefused(error: unknown): boolean {
  return isAuthSessionMissingError(error) || (isAuthApiError(error) && REFUSAL_CODES.has(error.code ?? ''));
}
