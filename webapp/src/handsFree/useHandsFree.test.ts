import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CaptureMode } from '../state/captureModes';
import { useHandsFree, type HandsFreeInputs } from './useHandsFree';

interface Setup {
  mode?: CaptureMode;
  transcriptText?: string;
  interimText?: string;
  snipActive?: boolean;
}

function setup({ mode = 'hands-free', transcriptText = 'Tell me about yourself.', interimText = '', snipActive = false }: Setup = {}) {
  const transcript = { transcriptText, interimText };
  const sendAuto = vi.fn();
  const logs: string[] = [];
  const initial: HandsFreeInputs = {
    mode, isRecording: true, snipActive, sendAuto,
    readTranscript: () => transcript,
    debugLog: (line) => logs.push(line),
    now: () => Date.now(),
  };
  const hook = renderHook((props: HandsFreeInputs) => useHandsFree(props), { initialProps: initial });
  const rerender = (patch: Partial<HandsFreeInputs>) => hook.rerender({ ...initial, ...patch });
  const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));
  return { hf: () => hook.result.current, transcript, sendAuto, logs, rerender, advance, unmount: hook.unmount };
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe('hands-free timers', () => {
  it('sends once after the computed pause of a speech-final', () => {
    const t = setup();
    t.hf().handleSpeechFinal({ confidence: 0.8, speaker: 0 });
    t.advance(1499);
    expect(t.sendAuto).not.toHaveBeenCalled();
    t.advance(1);
    expect(t.sendAuto).toHaveBeenCalledTimes(1);
    t.advance(10_000);
    expect(t.sendAuto).toHaveBeenCalledTimes(1);
    expect(t.logs).toEqual(['[HANDS-FREE] speech_final → 1500ms buffer (conf=0.80, spkr=0)', '[HANDS-FREE] Buffer expired → auto-send']);
  });

  it.each([
    { stored: '3000', waited: 3000 },
    { stored: 'garbage', waited: 1500 },
  ])('uses the stored base buffer $stored', ({ stored, waited }) => {
    localStorage.setItem('hands-free-buffer', stored);
    const t = setup();
    t.hf().handleSpeechFinal({ confidence: 0.8, speaker: 0 });
    t.advance(waited - 1);
    expect(t.sendAuto).not.toHaveBeenCalled();
    t.advance(1);
    expect(t.sendAuto).toHaveBeenCalledTimes(1);
  });

  it('ignores a low-confidence speech-final, speaker counts included', () => {
    const t = setup();
    t.hf().handleSpeechFinal({ confidence: 0.45, speaker: 1 });
    t.hf().handleSpeechFinal({ confidence: 0.8, speaker: 0 });
    t.advance(1500);
    expect(t.sendAuto).toHaveBeenCalledTimes(1);
    expect(t.logs[0]).toBe('[HANDS-FREE] speech_final SKIPPED (low confidence: 0.45)');
    expect(t.logs[1]).not.toContain('speaker change');
  });

  it('adds time for a second speaker after the first', () => {
    const t = setup();
    t.hf().handleSpeechFinal({ confidence: 0.8, speaker: 0 });
    t.hf().handleSpeechFinal({ confidence: 0.8, speaker: 1 });
    t.advance(2999);
    expect(t.sendAuto).not.toHaveBeenCalled();
    t.advance(1);
    expect(t.sendAuto).toHaveBeenCalledTimes(1);
    expect(t.logs[1]).toContain('[speaker change (1 ≠ primary 0)]');
  });

  it.each([
    { name: 'speech-started', cancel: (t: ReturnType<typeof setup>) => t.hf().handleSpeechStarted(), line: '[HANDS-FREE] SpeechStarted → cancelled pending auto-send' },
    { name: 'a new chunk', cancel: (t: ReturnType<typeof setup>) => t.hf().handleTranscriptionChunk(), line: '[HANDS-FREE] New chunk → cancelled pending auto-send (speaker resumed)' },
    { name: 'a send by hand', cancel: (t: ReturnType<typeof setup>) => t.hf().cancelAutoSend(), line: undefined },
    { name: 'a reset', cancel: (t: ReturnType<typeof setup>) => t.hf().resetHandsFree(), line: undefined },
    { name: 'the start of snip mode', cancel: (t: ReturnType<typeof setup>) => t.rerender({ snipActive: true }), line: undefined },
    { name: 'unmounting', cancel: (t: ReturnType<typeof setup>) => t.unmount(), line: undefined },
  ])('$name cancels the pending send', ({ cancel, line }) => {
    const t = setup();
    t.hf().handleSpeechFinal({ confidence: 0.8, speaker: 0 });
    t.advance(1000);
    cancel(t);
    t.advance(10_000);
    expect(t.sendAuto).not.toHaveBeenCalled();
    expect(t.logs[1]).toBe(line);
  });

  it.each([
    { name: 'recording stopped', patch: { isRecording: false } },
    { name: 'the mode changed', patch: { mode: 'interview' as const } },
  ])('a timer that fires after $name sends nothing', ({ patch }) => {
    const t = setup();
    t.hf().handleSpeechFinal({ confidence: 0.8, speaker: 0 });
    t.rerender(patch);
    t.advance(10_000);
    expect(t.sendAuto).not.toHaveBeenCalled();
  });

  it.each(['interview', 'velk-interview'] as const)('does nothing in %s mode', (mode) => {
    const t = setup({ mode });
    t.hf().handleSpeechFinal({ confidence: 0.8, speaker: 0 });
    t.hf().handleUtteranceEnd();
    t.advance(10_000);
    expect(t.sendAuto).not.toHaveBeenCalled();
    expect(t.logs).toEqual([]);
  });

  it('an utterance-end arms the base buffer when nothing is pending', () => {
    const t = setup();
    t.hf().handleUtteranceEnd();
    t.advance(1500);
    expect(t.sendAuto).toHaveBeenCalledTimes(1);
    expect(t.logs).toEqual(['[HANDS-FREE] UtteranceEnd fallback → 1500ms buffer', '[HANDS-FREE] UtteranceEnd buffer expired → auto-send']);
  });

  it('an utterance-end while a send is pending does not restart it', () => {
    const t = setup();
    t.hf().handleSpeechFinal({ confidence: 0.8, speaker: 0 });
    t.advance(1000);
    t.hf().handleUtteranceEnd();
    t.advance(500);
    expect(t.sendAuto).toHaveBeenCalledTimes(1);
  });

  it('the end of snip mode arms the base buffer when there is a transcript', () => {
    const t = setup({ snipActive: true });
    t.rerender({ snipActive: false });
    t.advance(1500);
    expect(t.sendAuto).toHaveBeenCalledTimes(1);
  });

  it('the end of snip mode with a blank transcript arms nothing', () => {
    const t = setup({ snipActive: true, transcriptText: ' ' });
    t.rerender({ snipActive: false });
    t.advance(10_000);
    expect(t.sendAuto).not.toHaveBeenCalled();
  });
});

describe('echo gate', () => {
  it('drops what follows a spoken send until the windows pass or new text arrives', () => {
    const t = setup({ transcriptText: '' });
    t.hf().noteSpokenSend('tell me about yourself');
    t.advance(1000);
    expect(t.hf().acceptsTranscript('anything', 'chunk')).toBe(false);
    expect(t.hf().acceptsTranscript('anything', 'interim')).toBe(false);
    t.advance(1000);
    expect(t.hf().acceptsTranscript('Tell me about yourself.', 'chunk')).toBe(false);
    expect(t.hf().acceptsTranscript('What else?', 'chunk')).toBe(true);
    t.transcript.transcriptText = 'What else? ';
    expect(t.hf().acceptsTranscript('Tell me about yourself.', 'chunk')).toBe(true);
    expect(t.logs).toEqual(['[DEDUP] Suppressed residual chunk (blanket 1.5s window)', '[DEDUP] Suppressed matching chunk (3s window)']);
  });

  it('after the clear button only the blanket window drops text', () => {
    const t = setup({ transcriptText: '' });
    t.hf().noteSpokenSend('tell me about yourself');
    t.hf().forgetSentQuestion();
    t.advance(2000);
    expect(t.hf().acceptsTranscript('tell me about yourself', 'chunk')).toBe(true);
  });
});

describe('dual-audio previous answer', () => {
  it('carries none on the first question and the echo-free reply after', () => {
    const t = setup({ mode: 'velk-interview' });
    const first = t.hf().velkQuestion('Tell me about yourself.', 'Tell me about yourself.', 'stray words before');
    expect(first).toBe("Interviewer's question: Tell me about yourself.");
    t.hf().noteSpokenSend('Tell me about yourself.');
    const second = t.hf().velkQuestion('What is your biggest weakness?', 'What is your biggest weakness?',
      'Tell me about yourself I have built data platforms for ten years what is your biggest');
    expect(second).toBe(
      "[candidate's answer to the previous question: I have built data platforms for ten years]\nInterviewer's question: What is your biggest weakness?");
    expect(t.logs).toEqual(['[velk] echo removed: 85 → 41 chars']);
    t.hf().resetVelkTurns();
    expect(t.hf().velkQuestion('Next?', 'Next?', 'said')).toBe("Interviewer's question: Next?");
  });

  it('gives the last answer at stop without the echoed question', () => {
    const t = setup({ mode: 'velk-interview' });
    t.hf().noteSpokenSend('why did you leave your last job');
    expect(t.hf().velkFinalAnswer('why did you leave your last job I wanted to grow', '')).toBe('I wanted to grow');
  });
});
