import { describe, expect, it } from 'vitest';
import { echoVerdict, removeEchoedWords } from './echo';

describe('removeEchoedWords', () => {
  it.each([
    {
      mic: 'Sure. Tell me about a time you failed? Well, there was one project',
      reference: 'tell me about a time you failed',
      expected: 'Sure. Well, there was one project',
    },
    { mic: 'what is your uh biggest weakness so I think', reference: 'what is your biggest weakness', expected: 'weakness so I think' },
    { mic: '  tell me more  ', reference: 'tell me', expected: 'tell me more' },
    { mic: '', reference: 'one two three', expected: '' },
    { mic: 'I led the migration', reference: 'what did you lead there', expected: 'I led the migration' },
    // The gap before a run: "yes the" are both reference words, "oh" is not.
    { mic: 'oh yes the project you ran went fine', reference: 'yes the project you ran', expected: 'oh went fine' },
    { mic: 'Über die Schulter gesehen, dann', reference: 'über die schulter gesehen', expected: 'dann' },
    // A piece with no letters or digits counts as reference vocabulary.
    { mic: 'x y — b c d', reference: 'b c d', expected: 'x' },
  ])('$mic minus $reference → $expected', ({ mic, reference, expected }) => {
    expect(removeEchoedWords(mic, reference)).toBe(expected);
  });
});

describe('echoVerdict', () => {
  const sent = { lastSentQuestion: 'tell me about yourself', lastSendAt: 10_000 };
  it.each([
    { name: 'before any send', memory: { lastSentQuestion: '', lastSendAt: null }, text: 'anything', at: 10_100, verdict: 'take' },
    { name: '1 s after a send', text: 'totally different', at: 11_000, verdict: 'blanket' },
    { name: 'the same words 2 s after', text: 'Tell me about yourself.', at: 12_000, verdict: 'matching' },
    { name: 'a piece of the question 2 s after', text: 'about yourself', at: 12_000, verdict: 'matching' },
    { name: 'the question inside a longer text', text: 'so, tell me about yourself, please', at: 12_000, verdict: 'matching' },
    { name: 'a different text 2 s after', text: 'What is your greatest strength?', at: 12_000, verdict: 'take' },
    { name: 'punctuation only 2 s after', text: '...', at: 12_000, verdict: 'take' },
    { name: 'the same words 3 s after', text: 'Tell me about yourself.', at: 13_000, verdict: 'take' },
    { name: 'after new text was taken', text: 'Tell me about yourself', at: 11_000, transcript: 'new words ', verdict: 'take' },
    { name: 'a repeat after the clear button', memory: { lastSentQuestion: '', lastSendAt: 10_000 }, text: 'Tell me about yourself', at: 12_000, verdict: 'take' },
  ])('$name: $verdict', ({ memory = sent, text, at, transcript = '', verdict }) => {
    expect(echoVerdict(text, memory, transcript, at)).toBe(verdict);
  });
});
