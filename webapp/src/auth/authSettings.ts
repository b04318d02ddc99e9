import { API_HOST } from '../config';

// The service's page that hands a browser sign-in back to the app's URL scheme.
export const OAUTH_REDIRECT_URL = `https://${API_HOST}/auth/callback`;

// The two build settings of the sign-in client, trimmed; the app cannot run
// without them.
export function authSettings(url: string, publishableKey: string): { url: string; publishableKey: string } {
  const trimmedUrl = url.trim();
  const trimmedKey = publishableKey.trim();
  if (trimmedUrl === '' || trimmedKey === '') {
    throw new Error('Sign-in is not configured: the build settings VELKARO_AUTH_URL and VELKARO_AUTH_KEY must both be set');
  }
  return { url: trimmedUrl, publishableKey: trimmedKey };
}
