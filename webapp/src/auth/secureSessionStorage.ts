import type { SupportedStorage } from '@supabase/supabase-js';
import { secureStoreGet, secureStoreRemove, secureStoreSet } from '../shell/secureStore';

// Where the sign-in library keeps the session, and (with "-code-verifier")
// the verifier of a browser sign-in under way.
export const AUTH_STORAGE_KEY = 'velkaro-auth-token';
const CODE_VERIFIER_KEY = `${AUTH_STORAGE_KEY}-code-verifier`;

// Keeps the sign-in library's session (tokens, PKCE verifier) in the
// platform's credential store instead of the web view's local storage.
// Failures propagate, so an unreadable store fails the restore instead of
// looking like a signed-out user.
export const secureSessionStorage: SupportedStorage = {
  getItem: (key) => secureStoreGet(key),
  setItem: (key, value) => secureStoreSet(key, value),
  removeItem: (key) => secureStoreRemove(key),
};

// The stored session alone, without asking the server: what is left to do
// when the server cannot be reached.
export function forgetStoredSession(): Promise<void> {
  return secureStoreRemove(AUTH_STORAGE_KEY);
}

// The library drops the verifier after every code exchange, a failed one
// included; a browser sign-in keeps its own copy to put back, so that a stray
// callback does not spoil the genuine one that follows.
export function readCodeVerifier(): Promise<string | null> {
  return secureStoreGet(CODE_VERIFIER_KEY);
}

export function restoreCodeVerifier(stored: string): Promise<void> {
  return secureStoreSet(CODE_VERIFIER_KEY, stored);
}
