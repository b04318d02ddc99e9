import { describe, expect, it } from 'vitest';
import {
  computeHandsFreeBuffer, countSpeaker, hasTrailingFiller, isCompleteUtterance, parseHandsFreeBuffer,
  speechFinalLogLine,
} from './timing';

describe('computeHandsFreeBuffer', () => {
  const base = { base: 1500, confidence: 0.8, speaker: 0, primarySpeaker: 0 };
  it.each([
    { text: 'Tell me about your experience with distributed systems?', confidence: 0.95, buffer: 700, reasons: ['question fast-track', 'high-conf boost (0.95)'] },
    { text: 'so what I wanted to ask is um', buffer: 4500, reasons: ['filler detected', 'incomplete utterance'] },
    { text: 'What is your greatest strength', buffer: 1500, reasons: [] },
    { text: 'and the', buffer: 2500, reasons: ['incomplete utterance'] },
    { text: 'ok', buffer: 1500, reasons: [] },
    { text: 'Walk me through the design.', speaker: 1, buffer: 3000, reasons: ['speaker change (1 ≠ primary 0)'] },
    { text: 'Walk me through the design.', speaker: 1, primarySpeaker: -1, buffer: 1500, reasons: [] },
    { text: 'Why?', buffer: 1500, reasons: [] },
    { text: 'Is it me?', base: 600, buffer: 1100, reasons: ['incomplete utterance', 'question fast-track'] },
    { text: 'Is that so?', base: 1000, buffer: 1500, reasons: ['incomplete utterance', 'question fast-track'] },
    { text: 'Is it true?', base: 1000, confidence: 0.95, buffer: 1200, reasons: ['incomplete utterance', 'question fast-track', 'high-conf boost (0.95)'] },
    { text: 'Tell me more about it.', base: 800, confidence: 0.99, buffer: 800, reasons: [] },
    { text: 'What did you do next, also', buffer: 3500, reasons: ['filler detected'] },
  ])('$text (base $base) → $buffer ms', ({ buffer, reasons, ...input }) => {
    expect(computeHandsFreeBuffer({ ...base, ...input })).toEqual({ buffer, reasons });
  });

  it('writes the decision as one debug line', () => {
    expect(speechFinalLogLine({ buffer: 700, reasons: ['question fast-track', 'high-conf boost (0.95)'] }, 0.95, 0))
      .toBe('[HANDS-FREE] speech_final → 700ms buffer (conf=0.95, spkr=0) [question fast-track, high-conf boost (0.95)]');
    expect(speechFinalLogLine({ buffer: 1500, reasons: [] }, 0.8, -1)).toBe('[HANDS-FREE] speech_final → 1500ms buffer (conf=0.80, spkr=-1)');
  });
});

describe('hasTrailingFiller', () => {
  it.each([
    ['so what I wanted to ask is um', true],
    ['I think, you know, the main thing', false],
    ['I think you know the main thing', true],
    ['it went well', true],
    ['that is what I meant also', true],
    ['Let me think', true],
    ['um I mean the rest of this answer is long', false],
    ['Tell me about yourself.', false],
    ['', false],
  ])('%j → %s', (text, expected) => expect(hasTrailingFiller(text)).toBe(expected));
});

describe('isCompleteUtterance', () => {
  it.each([
    ['Short one?', false],
    ['Tell me about it.', true],
    ['Is this finished!', true],
    ['what did you build', true],
    ['what did you', false],
    ['Could you walk through it', true],
    ['the project that we were doing', true],
    ['the project we did there', false],
    ['   and then the stuff about   ', false],
  ])('%j → %s', (text, expected) => expect(isCompleteUtterance(text)).toBe(expected));
});

describe('countSpeaker', () => {
  it('keeps the first-seen speaker primary among equals and follows the most frequent', () => {
    const counts = new Map<number, number>();
    expect([0, 1, 1, -1, 0, 0].map((speaker) => countSpeaker(counts, speaker))).toEqual([0, 0, 1, 1, 0, 0]);
  });

  it('has no primary speaker before any known speaker', () => {
    expect(countSpeaker(new Map(), -1)).toBe(-1);
  });
});

describe('parseHandsFreeBuffer', () => {
  it.each([
    [null, 1500], ['1000', 1000], ['3000', 3000], ['2500', 2500], ['abc', 1500], ['', 1500], ['NaN', 1500], ['1200ms', 1200],
  ])('%j → %d', (stored, expected) => expect(parseHandsFreeBuffer(stored)).toBe(expected));
});
