import { invoke } from './core';

// The platform's credential store, for values that must not sit in the web
// view's local storage. Values are text; a missing key reads as null.
export function secureStoreGet(key: string): Promise<string | null> {
  return invoke<string | null>('plugin:secure-store|get', { key });
}

export function secureStoreSet(key: string, value: string): Promise<void> {
  return invoke<void>('plugin:secure-store|set', { key, value });
}

export function secureStoreRemove(key: string): Promise<void> {
  return invoke<void>('plugin:secure-store|remove', { key });
}
