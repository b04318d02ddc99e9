import { describe, expect, it } from 'vitest';
import { callbackCode } from './callbackUrl';

describe('callbackCode', () => {
  it.each([
    ['velkaro://auth/callback?code=abc', 'abc'],
    ['velkaro://auth/callback?state=1&code=a%2Fb', 'a/b'],
    ['velkaro://auth/callback?code=kept#access_token=at&refresh_token=rt', 'kept'],
    ['velkaro://auth/callback#access_token=at&refresh_token=rt&expires_in=3600', null],
    ['velkaro://auth/callback#code=in-fragment', null],
    ['velkaro://auth/callback?code=', null],
    ['velkaro://auth/callback', null],
  ])('%s', (url, want) => {
    expect(callbackCode(url)).toBe(want);
  });

  it('fails on text that is no URL', () => {
    expect(() => callbackCode('auth/callback?code=abc')).toThrow();
  });
});
