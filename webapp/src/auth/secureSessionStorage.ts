import type { SupportedStorage } from '@supabase/supabase-js';
import { secureStoreGet, secureStoreRemove, secureStoreSet } from '../shell/secureStore';

// Keeps the sign-in library's session (tokens, PKCE verifier) in the
// platform's credential store instead of the web view's local storage.
// Failures propagate, so an unreadable store fails the restore instead of
// looking like a signed-out user.
export const secureSessionStorage: SupportedStorage = {
  getItem: (key) => secureStoreGet(key),
  setItem: (key, value) => secureStoreSet(key, value),
  removeItem: (key) => secureStoreRemove(key),
};
