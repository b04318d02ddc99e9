import type { SupportedStorage } from '@supabase/supabase-js';
import { secureStoreGet, secureStoreRemove, secureStoreSet } from '../shell/secureStore';

// Where the sign-in library keeps the session, and (with "-code-verifier")
// the verifier of a browser sign-in under way.
export const AUTH_STORAGE_KEY = 'velkaro-auth-token';
const CODE_VERIFIER_KEY = `${AUTH_STORAGE_KEY}-code-verifier`;

export const STORED_SESSION_KEPT_MSG = 'Signed out, but this device may still hold your session.';

// Keys whose removal the store refused: absent for this page until set again.
const forgotten = new Set<string>();
let storedSessionKeptFlag = false;

export function storedSessionKeptNoticePending(): boolean {
  return storedSessionKeptFlag;
}

export function clearStoredSessionKeptNotice(): void {
  storedSessionKeptFlag = false;
}

// Keeps the sign-in library's session (tokens, PKCE verifier) in the
// platform's credential store instead of the web view's local storage.
// Read failures propagate, so an unreadable store fails the restore instead
// of looking like a signed-out user. A removal the store refuses still
// signs out: the key reads as absent from then on, and the sign-in view says
// the device may still hold the session.
export const secureSessionStorage: SupportedStorage = {
  getItem: async (key) => (forgotten.has(key) ? null : secureStoreGet(key)),
  setItem: async (key, value) => {
    await secureStoreSet(key, value);
    forgotten.delete(key);
  },
  removeItem: async (key) => {
    try {
      await secureStoreRemove(key);
      forgotten.delete(key);
    } catch (error) {
      console.error('[auth] Could not remove the stored session:', error);
      forgotten.add(key);
      if (key === AUTH_STORAGE_KEY) storedSessionKeptFlag = true;
    }
  },
};

// The stored session alone, without asking the server: what is left to do
// when the server cannot be reached.
export async function forgetStoredSession(): Promise<void> {
  await secureSessionStorage.removeItem(AUTH_STORAGE_KEY);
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
