import { render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Session } from '../auth/authClient';
import { createFakeTransport } from '../shell/fake';
import { setTransport } from '../shell/transport';
import { AppStateProvider } from './AppState';
import { parseStoredMode } from './captureModes';
import { diagnosePermissions, formatClock, joinTranscript } from './captureText';
import { createSendOutbox, type SendRequest } from './sendOutbox';
import { MODE_KEY, readStoredSettings } from './storedSettings';

describe('stored mode', () => {
  it.each([
    [null, 'interview'], ['', 'interview'], ['casual', 'interview'], ['karaoke', 'interview'],
    ['hands-free', 'hands-free'], ['velk-interview', 'velk-interview'],
  ])('%j reads as %s', (stored, mode) => expect(parseStoredMode(stored)).toBe(mode));

  it('reads the defaults from empty storage', () => {
    localStorage.clear();
    expect(readStoredSettings()).toEqual({
      mode: 'interview', systemPrompt: '', jobDescription: '', contextFiles: [], vocabulary: '', selectedRole: '',
    });
  });
});

describe('capture texts', () => {
  it.each([
    ['', 'Hello ', 'Hello '], ['Hello ', 'world', 'Hello world'], ['Hello', 'world', 'Hello world'],
    ['Hello', ' world', 'Hello world'], ['line\n', 'next', 'line\nnext'],
  ])('joinTranscript(%j, %j) = %j', (text, piece, joined) => expect(joinTranscript(text, piece)).toBe(joined));

  it.each([[0, '00:00'], [65, '01:05'], [75, '01:15'], [6000, '100:00']])('formatClock(%i) = %s', (s, text) =>
    expect(formatClock(s)).toBe(text));

  it.each([
    [{ mic: 'authorized', screen_recording: false }, false, 'No working audio output device'],
    [{ mic: 'denied', screen_recording: false }, true, 'No working audio output device'],
    [{ mic: 'denied', screen_recording: true }, true, 'Microphone access is turned off'],
    [{ mic: 'denied', screen_recording: true }, false, null],
    [{ mic: 'no_device', screen_recording: true }, true, 'No microphone found'],
    [{ mic: 'authorized', screen_recording: true }, true, null],
  ] as const)('diagnosePermissions(%j, mic needed %s) -> %s', (permissions, needsMicrophone, summary) =>
    expect(diagnosePermissions(permissions, needsMicrophone)?.summary ?? null).toBe(summary));
});

describe('send outbox', () => {
  const text = (id: number): SendRequest => ({ kind: 'text', id, text: `q${id}` });

  it('hands sends over in order, also those made before the consumer came', () => {
    const outbox = createSendOutbox();
    const taken: number[] = [];
    outbox.push(text(1));
    outbox.push({ kind: 'image', id: 2, images: ['a'], text: 'shot' });
    const detach = outbox.attach((send) => taken.push(send.id));
    outbox.push(text(3));
    detach();
    outbox.push(text(4));
    outbox.attach((send) => taken.push(send.id * 10));
    expect(taken).toEqual([1, 2, 3, 40]);
  });
});

describe('AppStateProvider', () => {
  afterEach(() => setTransport(null));
  const session = (token: string) => ({ access_token: token, user: { email: 'a@example.com' } }) as unknown as Session;

  it('forwards every new access token to the back end and writes the mode back', () => {
    localStorage.setItem(MODE_KEY, 'casual');
    const transport = createFakeTransport('main', { set_audio_token: () => null });
    setTransport(transport);
    const { rerender } = render(<AppStateProvider session={session('t1')}><div /></AppStateProvider>);
    rerender(<AppStateProvider session={session('t1')}><div /></AppStateProvider>);
    rerender(<AppStateProvider session={session('t2')}><div /></AppStateProvider>);
    expect(transport.calls.map((c) => c.args.token)).toEqual(['t1', 't2']);
    expect(localStorage.getItem(MODE_KEY)).toBe('interview');
  });
});
