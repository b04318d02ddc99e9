export const NETWORK_ERROR_MSG = 'No internet connection - check your network, then resend.';
export const SESSION_EXPIRED_MSG = 'Your sign-in has expired - please sign in again.';
export const NOT_AUTHENTICATED_MSG = 'Not authenticated. Please log in.';
export const SIGN_IN_SERVER_UNREACHABLE_MSG = 'Could not reach the sign-in server. Check your connection and try again.';

// A request that could not be sent, or whose response never (fully) arrived.
// Raised where fetch or a body read rejects, so no browser's wording matters.
export class NetworkError extends Error {
  constructor(cause: unknown) {
    super(cause instanceof Error ? cause.message : String(cause), { cause });
    this.name = 'NetworkError';
  }
}

// The text the user sees for a failure.
export function describeError(failure: unknown): string {
  if (failure instanceof NetworkError) return NETWORK_ERROR_MSG;
  if (failure instanceof Error) return failure.message;
  return 'Unknown error';
}
