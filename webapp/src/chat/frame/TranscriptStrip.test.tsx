import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { AudioStatusRecord } from '../../main-window/audioStatusRecord';
import { TranscriptStrip } from './TranscriptStrip';

const ENDED = 'Session ended unexpectedly - click Start to reconnect.';
const REFUSED = 'Your sign-in has expired - please sign in again.';

function strip(given: { velk: boolean; recording: boolean; status: AudioStatusRecord; transcript?: string; mic?: string }) {
  render(<TranscriptStrip isRecording={given.recording} audioStatus={given.status} isVelkInterview={given.velk}
    transcript={given.transcript ?? ''} micTranscript={given.mic ?? ''} micInterimDisplay="" isSlowConnection={false} fontSize={14} />);
  return {
    text: screen.queryByTestId('transcript-strip')?.textContent ?? null,
    liveDot: screen.queryByTestId('mic-live-dot') !== null,
  };
}

describe('transcript strip', () => {
  it.each([
    { name: 'dual audio, an ended session', velk: true, recording: false, status: { status: 'error', message: ENDED }, text: ENDED, liveDot: false },
    { name: 'dual audio, a refused upgrade', velk: true, recording: false, status: { status: 'error', message: REFUSED }, text: REFUSED, liveDot: false },
    { name: 'dual audio, an error without a message', velk: true, recording: false, status: { status: 'error' }, text: '🎧 System Audio🎙 Mic', liveDot: false },
    { name: 'dual audio, streaming', velk: true, recording: true, status: { status: 'streaming' }, text: '🎧 System AudioListening...🎙 Mic', liveDot: true },
    { name: 'dual audio, streaming with words', velk: true, recording: true, status: { status: 'streaming' }, transcript: 'Hello there ', mic: 'one two ', text: '🎧 System AudioHello there🎙 Mic(2w)', liveDot: true },
    { name: 'system audio, an ended session', velk: false, recording: false, status: { status: 'error', message: ENDED }, text: ENDED, liveDot: false },
    { name: 'system audio, streaming', velk: false, recording: true, status: { status: 'streaming' }, text: 'Listening...', liveDot: false },
    { name: 'idle', velk: true, recording: false, status: { status: 'idle' }, text: null, liveDot: false },
  ] as const)('$name', ({ text, liveDot, ...given }) => {
    expect(strip(given)).toEqual({ text, liveDot });
  });
});
