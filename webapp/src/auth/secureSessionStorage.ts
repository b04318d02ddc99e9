import type { SupportedStorage } from '@supabase/supabase-js';
import { secureStoreGet, secureStoreRemove, secureStoreSet } from '../shell/secureStore';

// Where the sign-in library keeps the session, and (with "-code-verifier")
// the verifier of a browser sign-in under way.
export const AUTH_STORAGE_KEY = 'velkaro-auth-token';
const CODE_VERIFIER_KEY = `${AUTH_STORAGE_KEY}-code-verifier`;

export const STORED_SESSION_KEPT_MSG = 'Signed out, but this device may still hold your session.';

// Keys whose removal the store refused: absent for this page until set again.
const forgotten = new Set<string>();
// What the store holds, as this page last read or wrote it. The page is the
// store's only user, and the sign-in library reads the session at every one
// of its 30 s refresh ticks: those reads are answered here, without a trip to
// the platform's store. A write counts up the key's version, so a read that
// was under way meanwhile does not put the older value back.
const known = new Map<string, string | null>();
const versions = new Map<string, number>();

function wrote(key: string, value: string | null | undefined): void {
  versions.set(key, (versions.get(key) ?? 0) + 1);
  if (value === undefined) known.delete(key);
  else known.set(key, value);
}

async function read(key: string): Promise<string | null> {
  const cached = known.get(key);
  if (cached !== undefined) return cached;
  const version = versions.get(key) ?? 0;
  const value = await secureStoreGet(key);
  if ((versions.get(key) ?? 0) === version) known.set(key, value);
  return value;
}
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
  getItem: async (key) => (forgotten.has(key) ? null : read(key)),
  setItem: async (key, value) => {
    try {
      await secureStoreSet(key, value);
      wrote(key, value);
    } catch (error) {
      // What the store holds now is unknown: the next read asks it.
      wrote(key, undefined);
      throw error;
    }
    forgotten.delete(key);
  },
  removeItem: async (key) => {
    try {
      await secureStoreRemove(key);
      wrote(key, null);
      forgotten.delete(key);
    } catch (error) {
      wrote(key, undefined);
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
  return read(CODE_VERIFIER_KEY);
}

export function restoreCodeVerifier(stored: string): Promise<void> {
  return secureSessionStorage.setItem(CODE_VERIFIER_KEY, stored) as Promise<void>;
}
