import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useHandsFree, type HandsFreeInputs, type HandsFreeView } from './useHandsFree';

function setup(patch: Partial<HandsFreeView> = {}) {
  const view: HandsFreeView = {
    mode: 'hands-free', isRecording: true, snipActive: false, transcriptText: 'Tell me about yourself.', interimText: '',
    lastSentQuestion: '', lastSendAt: null, ...patch,
  };
  const sendAuto = vi.fn();
  const logs: string[] = [];
  const inputs: HandsFreeInputs = { read: () => view, sendAuto, debugLog: (line) => logs.push(line) };
  const hook = renderHook(() => useHandsFree(inputs));
  const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));
  return { hf: () => hook.result.current, view, sendAuto, logs, advance, unmount: hook.unmount };
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe('hands-free timers', () => {
  it('sends once after the computed pause of a speech-final', () => {
    const t = setup();
    t.hf().onSpeechFinal({ confidence: 0.8, speaker: 0 });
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
    t.hf().onSpeechFinal({ confidence: 0.8, speaker: 0 });
    t.advance(waited - 1);
    expect(t.sendAuto).not.toHaveBeenCalled();
    t.advance(1);
    expect(t.sendAuto).toHaveBeenCalledTimes(1);
  });

  it('ignores a low-confidence speech-final, speaker counts included', () => {
    const t = setup();
    t.hf().onSpeechFinal({ confidence: 0.45, speaker: 1 });
    t.hf().onSpeechFinal({ confidence: 0.8, speaker: 0 });
    t.advance(1500);
    expect(t.sendAuto).toHaveBeenCalledTimes(1);
    expect(t.logs[0]).toBe('[HANDS-FREE] speech_final SKIPPED (low confidence: 0.45)');
    expect(t.logs[1]).not.toContain('speaker change');
  });

  it('adds time for a second speaker after the first', () => {
    const t = setup();
    t.hf().onSpeechFinal({ confidence: 0.8, speaker: 0 });
    t.hf().onSpeechFinal({ confidence: 0.8, speaker: 1 });
    t.advance(2999);
    expect(t.sendAuto).not.toHaveBeenCalled();
    t.advance(1);
    expect(t.sendAuto).toHaveBeenCalledTimes(1);
    expect(t.logs[1]).toContain('[speaker change (1 ≠ primary 0)]');
  });

  it.each([
    { name: 'speech-started', cancel: (t: ReturnType<typeof setup>) => t.hf().onSpeechStarted(), line: '[HANDS-FREE] SpeechStarted → cancelled pending auto-send' },
    { name: 'a new chunk', cancel: (t: ReturnType<typeof setup>) => t.hf().onChunk(), line: '[HANDS-FREE] New chunk → cancelled pending auto-send (speaker resumed)' },
    { name: 'a send by hand', cancel: (t: ReturnType<typeof setup>) => t.hf().cancelPending(), line: undefined },
    { name: 'a reset', cancel: (t: ReturnType<typeof setup>) => t.hf().reset(), line: undefined },
    { name: 'the start of snip mode', cancel: (t: ReturnType<typeof setup>) => t.hf().onSnipChange(true), line: undefined },
    { name: 'unmounting', cancel: (t: ReturnType<typeof setup>) => t.unmount(), line: undefined },
  ])('$name cancels the pending send', ({ cancel, line }) => {
    const t = setup();
    t.hf().onSpeechFinal({ confidence: 0.8, speaker: 0 });
    t.advance(1000);
    cancel(t);
    t.advance(10_000);
    expect(t.sendAuto).not.toHaveBeenCalled();
    expect(t.logs[1]).toBe(line);
  });

  it.each([
    { name: 'recording stopped', patch: { isRecording: false } },
    { name: 'the mode changed', patch: { mode: 'interview' as const } },
    { name: 'snip mode started', patch: { snipActive: true } },
  ])('a timer that fires after $name sends nothing', ({ patch }) => {
    const t = setup();
    t.hf().onSpeechFinal({ confidence: 0.8, speaker: 0 });
    Object.assign(t.view, patch);
    t.advance(10_000);
    expect(t.sendAuto).not.toHaveBeenCalled();
  });

  it.each(['interview', 'velk-interview'] as const)('does nothing in %s mode', (mode) => {
    const t = setup({ mode });
    t.hf().onSpeechFinal({ confidence: 0.8, speaker: 0 });
    t.hf().onUtteranceEnd();
    t.advance(10_000);
    expect(t.sendAuto).not.toHaveBeenCalled();
    expect(t.logs).toEqual([]);
  });

  it('an utterance-end arms the base buffer when nothing is pending', () => {
    const t = setup();
    t.hf().onUtteranceEnd();
    t.advance(1500);
    expect(t.sendAuto).toHaveBeenCalledTimes(1);
    expect(t.logs).toEqual(['[HANDS-FREE] UtteranceEnd fallback → 1500ms buffer', '[HANDS-FREE] UtteranceEnd buffer expired → auto-send']);
  });

  it('an utterance-end while a send is pending does not restart it', () => {
    const t = setup();
    t.hf().onSpeechFinal({ confidence: 0.8, speaker: 0 });
    t.advance(1000);
    t.hf().onUtteranceEnd();
    t.advance(500);
    expect(t.sendAuto).toHaveBeenCalledTimes(1);
  });

  it('the end of snip mode arms the base buffer when there is a transcript', () => {
    const t = setup();
    t.hf().onSnipChange(false);
    t.advance(1499);
    expect(t.sendAuto).not.toHaveBeenCalled();
    t.advance(1);
    expect(t.sendAuto).toHaveBeenCalledTimes(1);
  });

  it('the end of snip mode with a blank transcript arms nothing', () => {
    const t = setup({ transcriptText: ' ' });
    t.hf().onSnipChange(false);
    t.advance(10_000);
    expect(t.sendAuto).not.toHaveBeenCalled();
  });
});

describe('echo gate', () => {
  it('drops what follows a spoken send until the windows pass or new text arrives', () => {
    const t = setup({ transcriptText: '', lastSentQuestion: 'tell me about yourself', lastSendAt: Date.now() });
    t.advance(1000);
    expect(t.hf().admit('chunk', 'anything')).toBe(false);
    expect(t.hf().admit('interim', 'anything')).toBe(false);
    t.advance(1000);
    expect(t.hf().admit('chunk', 'Tell me about yourself.')).toBe(false);
    expect(t.hf().admit('interim', 'Tell me about yourself.')).toBe(false);
    expect(t.hf().admit('chunk', 'What else?')).toBe(true);
    t.view.transcriptText = 'What else? ';
    expect(t.hf().admit('chunk', 'Tell me about yourself.')).toBe(true);
    expect(t.logs).toEqual(['[DEDUP] Suppressed residual chunk (blanket 1.5s window)', '[DEDUP] Suppressed matching chunk (3s window)']);
  });

  it('takes everything before the first spoken send', () => {
    const t = setup({ transcriptText: '' });
    expect(t.hf().admit('chunk', 'Tell me about yourself.')).toBe(true);
  });
});
