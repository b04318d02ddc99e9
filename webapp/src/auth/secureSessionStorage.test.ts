import type { SupportedStorage } from '@supabase/supabase-js';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFakeTransport } from '../shell/fake';
import { setTransport } from '../shell/transport';
import { authSettings } from './authSettings';
import {
  AUTH_STORAGE_KEY, clearStoredSessionKeptNotice, secureSessionStorage, storedSessionKeptNoticePending,
} from './secureSessionStorage';

afterEach(() => setTransport(null));

describe('secureSessionStorage', () => {
  it('keeps the session in the secure store, not in local storage', async () => {
    const stored = new Map<string, string>();
    const transport = createFakeTransport('main', {
      'plugin:secure-store|get': ({ key }) => stored.get(key as string) ?? null,
      'plugin:secure-store|set': ({ key, value }) => void stored.set(key as string, value as string),
      'plugin:secure-store|remove': ({ key }) => void stored.delete(key as string),
    });
    setTransport(transport);
    localStorage.clear();
    await secureSessionStorage.setItem('sb-auth-token', '{"access_token":"t"}');
    expect(await secureSessionStorage.getItem('sb-auth-token')).toBe('{"access_token":"t"}');
    await secureSessionStorage.removeItem('sb-auth-token');
    expect(await secureSessionStorage.getItem('sb-auth-token')).toBeNull();
    expect(localStorage.length).toBe(0);
    // What the page wrote it knows: the reads need no trip to the store.
    expect(transport.calls).toEqual([
      { cmd: 'plugin:secure-store|set', args: { key: 'sb-auth-token', value: '{"access_token":"t"}' } },
      { cmd: 'plugin:secure-store|remove', args: { key: 'sb-auth-token' } },
    ]);
  });

  it('passes a store failure on, so a restore fails instead of looking signed out', async () => {
    setTransport(createFakeTransport('main', { 'plugin:secure-store|get': () => { throw 'store locked'; } }));
    await expect(secureSessionStorage.getItem('k')).rejects.toThrow('store locked');
  });
});

describe('reads answered from what the page knows', () => {
  // A fresh module each time: what it knows lasts for the page's life.
  async function storage(handlers: Parameters<typeof createFakeTransport>[1]) {
    vi.resetModules();
    const transport = createFakeTransport('main', handlers);
    (await import('../shell/transport')).setTransport(transport);
    const { secureSessionStorage: fresh } = await import('./secureSessionStorage');
    return { fresh, gets: () => transport.calls.filter((c) => c.cmd.endsWith('|get')).length };
  }

  it('asks the store once for a session read again and again', async () => {
    const { fresh, gets } = await storage({ 'plugin:secure-store|get': () => 'session' });
    for (let i = 0; i < 3; i++) expect(await fresh.getItem(AUTH_STORAGE_KEY)).toBe('session');
    expect(gets()).toBe(1);
  });

  it('keeps a write made while a read was under way', async () => {
    let answer: (value: string) => void = () => {};
    const { fresh } = await storage({
      'plugin:secure-store|get': () => new Promise((resolve) => { answer = resolve; }),
      'plugin:secure-store|set': () => undefined,
    });
    const reading = fresh.getItem(AUTH_STORAGE_KEY);
    await fresh.setItem(AUTH_STORAGE_KEY, 'new session');
    answer('old session');
    expect(await reading).toBe('old session');
    expect(await fresh.getItem(AUTH_STORAGE_KEY)).toBe('new session');
  });

  it.each([
    ['a read that failed', async (s: SupportedStorage) => expect(s.getItem('k')).rejects.toThrow('locked')],
    ['a write that failed', async (s: SupportedStorage) => expect(s.setItem('k', 'v')).rejects.toThrow('locked')],
  ])('asks the store again after %s', async (_, fail) => {
    let locked = true;
    const { fresh } = await storage({
      'plugin:secure-store|get': () => { if (locked) throw 'locked'; return 'stored'; },
      'plugin:secure-store|set': () => { throw 'locked'; },
    });
    await fail(fresh);
    locked = false;
    expect(await fresh.getItem('k')).toBe('stored');
  });
});

describe('a removal the store refuses', () => {
  it('still forgets the session here, says so, and a new session is stored again', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const stored = new Map([[AUTH_STORAGE_KEY, 'old session']]);
    const transport = createFakeTransport('main', {
      'plugin:secure-store|get': ({ key }) => stored.get(key as string) ?? null,
      'plugin:secure-store|set': ({ key, value }) => void stored.set(key as string, value as string),
      'plugin:secure-store|remove': () => { throw 'store locked'; },
    });
    setTransport(transport);
    clearStoredSessionKeptNotice();
    await secureSessionStorage.removeItem(AUTH_STORAGE_KEY);
    expect(storedSessionKeptNoticePending()).toBe(true);
    expect(await secureSessionStorage.getItem(AUTH_STORAGE_KEY)).toBeNull();
    expect(transport.calls.filter((c) => c.cmd.endsWith('|get'))).toEqual([]);
    await secureSessionStorage.setItem(AUTH_STORAGE_KEY, 'new session');
    expect(await secureSessionStorage.getItem(AUTH_STORAGE_KEY)).toBe('new session');
    vi.restoreAllMocks();
  });
});

describe('authSettings', () => {
  it('trims both settings', () => {
    expect(authSettings(' https://auth.example.com \n', ' sb_publishable_key ')).toEqual({
      url: 'https://auth.example.com', publishableKey: 'sb_publishable_key',
    });
  });

  it.each([['', 'key'], ['https://auth.example.com', '  '], ['', '']])('fails without both (%j, %j)', (url, key) => {
    expect(() => authSettings(url, key)).toThrow(/VELKARO_AUTH_URL and VELKARO_AUTH_KEY/);
  });
});
