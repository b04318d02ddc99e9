import { AuthApiError, AuthRetryableFetchError } from '@supabase/supabase-js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { authorizedFetch } from '../service/session';
import { scriptFetch, statusResponse } from '../service/fixtures/http';
import { createFakeTransport, type FakeTransport } from '../shell/fake';
import { setTransport } from '../shell/transport';
import { authClient } from './authClient';
import { fakeSession, type FakeAuthClient } from './fakeAuthClient';
import { AUTH_STORAGE_KEY } from './secureSessionStorage';
import {
  clearSessionExpiredNotice, clearSignedOutHereOnlyNotice, expireSession, logOut, sessionExpiredNoticePending,
  signedOutHereOnlyNoticePending,
} from './sessionEnd';

const fake = authClient as unknown as FakeAuthClient;
const EXPIRED = 'Your sign-in has expired - please sign in again.';
const STOPS = ['stop_interview_deepgram', 'stop_velk_interview_deepgram'];
const REFUSED = () => new AuthApiError('Invalid Refresh Token: Already Used', 400, 'refresh_token_already_used');
let transport: FakeTransport;
let secure: Map<string, string>;

// What the library does when its own refresh is refused: it removes the
// session and notifies the sign-out before any caller hears of it.
function librarySignsOut() {
  fake.session = null;
  fake.notify('SIGNED_OUT', null);
}

beforeEach(async () => {
  fake.reset();
  fake.session = fakeSession('token-1');
  fake.notify('SIGNED_IN', fake.session);
  clearSessionExpiredNotice();
  clearSignedOutHereOnlyNotice();
  secure = new Map([[AUTH_STORAGE_KEY, '{"access_token":"token-1"}']]);
  transport = createFakeTransport('main', {
    stop_interview_deepgram: () => null,
    stop_velk_interview_deepgram: () => null,
    'plugin:secure-store|remove': ({ key }) => void secure.delete(key as string),
  });
  setTransport(transport);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  setTransport(null);
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const invoked = () => transport.calls.map((call) => call.cmd).filter((cmd) => STOPS.includes(cmd));
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('an expiry', () => {
  it('the library signing out by itself sets the notice at once, stops both captures and signs out here', async () => {
    librarySignsOut();
    expect(sessionExpiredNoticePending()).toBe(true);
    await vi.waitFor(() => expect(fake.callsOf('signOut')).toEqual([[{ scope: 'local' }]]));
    expect(invoked()).toEqual(STOPS);
    expect(secure.has(AUTH_STORAGE_KEY)).toBe(false);
  });

  it('a refresh refused inside refreshSession, signed out before it answers, ends the session once', async () => {
    fake.answer.refreshSession = () => {
      librarySignsOut();
      return { data: { session: null, user: null }, error: REFUSED() };
    };
    scriptFetch(statusResponse(401));
    await expect(authorizedFetch('/chat')).rejects.toThrow(EXPIRED);
    expect(sessionExpiredNoticePending()).toBe(true);
    expect(invoked()).toEqual(STOPS);
    expect(fake.callsOf('signOut')).toHaveLength(1);
  });

  it('the notice survives until the sign-in view takes it', async () => {
    await expireSession().catch(() => {});
    await settle();
    expect(sessionExpiredNoticePending()).toBe(true);
  });
});

describe('logOut', () => {
  it('signs out everywhere with no notice, and a request failing afterwards sets none', async () => {
    await logOut();
    expect(fake.callsOf('signOut')).toEqual([[]]);
    expect(invoked()).toEqual(STOPS);
    expect(sessionExpiredNoticePending()).toBe(false);
    await expect(expireSession()).rejects.toThrow(EXPIRED);
    expect(sessionExpiredNoticePending()).toBe(false);
    expect(signedOutHereOnlyNoticePending()).toBe(false);
  });

  it('clears an expiry notice still pending, and the next sign-in makes expiries count again', async () => {
    await expireSession().catch(() => {});
    fake.session = fakeSession('token-2');
    fake.notify('SIGNED_IN', fake.session);
    await logOut();
    expect(sessionExpiredNoticePending()).toBe(false);
    fake.notify('SIGNED_IN', fakeSession('token-3'));
    librarySignsOut();
    expect(sessionExpiredNoticePending()).toBe(true);
  });

  it.each([
    { name: 'unreachable', error: new AuthRetryableFetchError('Failed to fetch', 0), note: true },
    { name: 'failing', error: new AuthRetryableFetchError('{}', 503), note: true },
    { name: 'refusing the dead session', error: REFUSED(), note: false },
  ])('with the server $name, signs out on this device anyway', async ({ error, note }) => {
    fake.answer.signOut = (options?: { scope?: string }) => (options?.scope === 'local'
      ? fake.defaultAnswer('signOut')
      : { error });
    await logOut();
    expect(fake.callsOf('signOut')).toEqual([[], [{ scope: 'local' }]]);
    expect(fake.session).toBeNull();
    expect(secure.has(AUTH_STORAGE_KEY)).toBe(false);
    expect(signedOutHereOnlyNoticePending()).toBe(note);
    expect(sessionExpiredNoticePending()).toBe(false);
  });
});
