import { describe, expect, it } from 'vitest';
import { coalescedRun } from './coalescedRun';
import { composeSendText, removeHesitations, SCREENSHOT_INSTRUCTION } from './sendComposition';

describe('composeSendText', () => {
  it.each([
    [{ spoken: 'What is a mutex?', typed: '', shot: '' }, 'What is a mutex?'],
    [{ spoken: 'What is a mutex?', typed: 'be brief', shot: '' },
      '[QUESTION]\nWhat is a mutex?\n\n[MY NOTE TO YOU - guidance, not part of the question]\nbe brief'],
    [{ spoken: '', typed: '', shot: SCREENSHOT_INSTRUCTION }, SCREENSHOT_INSTRUCTION],
    [{ spoken: '', typed: 'solve it', shot: SCREENSHOT_INSTRUCTION },
      `[MY NOTE TO YOU - guidance, not part of the question]\nsolve it\n\n[SCREENSHOT]\n${SCREENSHOT_INSTRUCTION}`],
    [{ spoken: '', typed: '', shot: '' }, null],
  ])('%j', (parts, text) => expect(composeSendText({ ...parts, spokenFormatted: false })).toBe(text));

  it('keeps a formatted dual-audio question as it is', () => {
    expect(composeSendText({ spoken: 'Q: x', typed: 'note', shot: '', spokenFormatted: true }))
      .toBe('Q: x\n\n[MY NOTE TO YOU - guidance, not part of the question]\nnote');
  });
});

describe('removeHesitations', () => {
  it.each([
    ['Um, tell me about uh your last project', 'tell me about your last project'],
    ['What is, hmm. a closure', 'What is, a closure'],
    ['Humble umbrella', 'Humble umbrella'],
    ['um uh', 'um uh'],
  ])('%j -> %j', (text, cleaned) => expect(removeHesitations(text)).toBe(cleaned));
});

describe('coalescedRun', () => {
  it('runs one at a time and folds a burst into one more run', async () => {
    let runs = 0;
    let release!: () => void;
    const request = coalescedRun(() => {
      runs += 1;
      return new Promise<void>((done) => { release = done; });
    });
    request();
    request();
    await Promise.resolve();
    expect(runs).toBe(1);
    for (let i = 0; i < 5; i++) request();
    release();
    await new Promise((done) => setTimeout(done, 0));
    expect(runs).toBe(2);
    release();
    await new Promise((done) => setTimeout(done, 0));
    expect(runs).toBe(2);
  });
});
