import { describe, expect, it } from 'vitest';
import { parseAuthCallback } from './callbackUrl';

describe('parseAuthCallback', () => {
  it.each([
    ['velkaro://auth/callback?code=abc', { kind: 'code', code: 'abc' }],
    ['velkaro://auth/callback?state=1&code=a%2Fb', { kind: 'code', code: 'a/b' }],
    ['velkaro://auth/callback#access_token=at&refresh_token=rt&expires_in=3600',
      { kind: 'tokens', accessToken: 'at', refreshToken: 'rt' }],
    ['velkaro://auth/callback?code=ignored#access_token=at&refresh_token=rt',
      { kind: 'tokens', accessToken: 'at', refreshToken: 'rt' }],
    ['velkaro://auth/callback?code=used#access_token=at', { kind: 'code', code: 'used' }],
    ['velkaro://auth/callback#access_token=at', { kind: 'none' }],
    ['velkaro://auth/callback#access_token=&refresh_token=rt', { kind: 'none' }],
    ['velkaro://auth/callback?code=', { kind: 'none' }],
    ['velkaro://auth/callback', { kind: 'none' }],
  ])('%s', (url, want) => {
    expect(parseAuthCallback(url)).toEqual(want);
  });

  it('fails on text that is no URL', () => {
    expect(() => parseAuthCallback('auth/callback?code=abc')).toThrow();
  });
});
