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
    expect(transport.calls).toEqual([
      { cmd: 'plugin:secure-store|set', args: { key: 'sb-auth-token', value: '{"access_token":"t"}' } },
      { cmd: 'plugin:secure-store|get', args: { key: 'sb-auth-token' } },
      { cmd: 'plugin:secure-store|remove', args: { key: 'sb-auth-token' } },
      { cmd: 'plugin:secure-store|get', args: { key: 'sb-auth-token' } },
    ]);
  });

  it('passes a store failure on, so a restore fails instead of looking signed out', async () => {
    setTransport(createFakeTransport('main', { 'plugin:secure-store|get': () => { throw 'store locked'; } }));
    await expect(secureSessionStorage.getItem('k')).rejects.toThrow('store locked');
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
