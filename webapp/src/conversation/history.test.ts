import { describe, expect, it } from 'vitest';
import { formatVelkQuestion } from './interviewTurn';
import { compactHistory } from './history';
import type { ChatMessage } from './types';

const user = (content: string): ChatMessage => ({ role: 'user', content });
const assistant = (content: string): ChatMessage => ({ role: 'assistant', content });
const pairs = (count: number, question = (i: number) => `Q${i}`, answer = (i: number) => `A${i}`) =>
  Array.from({ length: count }, (_, i) => [user(question(i + 1)), assistant(answer(i + 1))]).flat();

const ACK = assistant('Understood, I have context from the previous discussion.');
const summary = (...lines: string[]) => user([
  '[PREVIOUS DISCUSSION SUMMARY]',
  'Questions covered so far:',
  ...lines,
  '[END SUMMARY - Recent questions follow in full]',
].join('\n'));

describe('compactHistory pairing', () => {
  it.each([
    { name: 'empty', conversation: [], want: [] },
    { name: 'pending question only', conversation: [user('Q')], want: [user('Q')] },
    { name: 'two questions in a row keep the second', conversation: [user('Q1'), user('Q2'), assistant('A')],
      want: [user('Q2'), assistant('A')] },
    { name: 'empty answer forms no pair', conversation: [user('Q1'), assistant('  '), user('Q2')],
      want: [user('Q2')] },
    { name: 'blank answer leaves the question pending', conversation: [user('Q1'), assistant(''), assistant('A')],
      want: [user('Q1'), assistant('A')] },
    { name: 'answer without a question is dropped', conversation: [assistant('hello'), user('Q')],
      want: [user('Q')] },
    { name: 'six pairs are sent in full', conversation: [...pairs(6), user('Q7')],
      want: [...pairs(6), user('Q7')] },
  ])('$name', ({ conversation, want }) => {
    expect(compactHistory(conversation, undefined, false)).toEqual(want);
  });

  it('does not change the conversation it is given', () => {
    const conversation = [...pairs(8), user('next')];
    const copy = structuredClone(conversation);
    compactHistory(conversation, new Map([[1, 'short']]), true);
    expect(conversation).toEqual(copy);
  });
});

describe('compactHistory summary', () => {
  it('summarises seven pairs as three plus the last four, eleven messages with a pending question', () => {
    const sent = compactHistory([...pairs(7), user('Q8')], undefined, false);
    expect(sent).toHaveLength(11);
    expect(sent).toEqual([
      summary('1. "Q1" → A1...', '2. "Q2" → A2...', '3. "Q3" → A3...'),
      ACK,
      ...pairs(7).slice(6),
      user('Q8'),
    ]);
  });

  it.each([
    { name: 'condensed summary from a Map', summaries: new Map([[1, 'Used Kafka']]), want: '1. "Q1" → Used Kafka' },
    { name: 'condensed summary from a record', summaries: { 1: 'Used Kafka' }, want: '1. "Q1" → Used Kafka' },
    { name: 'summary of another answer does not apply', summaries: new Map([[3, 'other']]), want: '1. "Q1" → A1...' },
  ])('$name', ({ summaries, want }) => {
    const [head] = compactHistory(pairs(7), summaries, false);
    expect(head.content.split('\n')[2]).toBe(want);
  });

  it('cuts the question to 80 and the answer to 100 characters, line feeds as spaces', () => {
    const longQuestion = 'q'.repeat(90);
    const answer = `line one\n${'a'.repeat(120)}`;
    const [head] = compactHistory(pairs(7, () => longQuestion, () => answer), undefined, false);
    const expectedAnswer = `line one ${'a'.repeat(91)}...`;
    expect(head.content.split('\n')[2]).toBe(`1. "${'q'.repeat(80)}" → ${expectedAnswer}`);
  });

  it('uses the parsed question of a dual-audio turn', () => {
    const [head] = compactHistory(pairs(7, (i) => formatVelkQuestion(`Question ${i}`, 'said')), undefined, false);
    expect(head.content.split('\n')[2]).toBe('1. "Question 1" → A1...');
  });

  it('quotes what the candidate said next in dual-audio mode', () => {
    const said = (i: number) => (i === 2 ? 'I used\n  Kafka   streams' : i === 3 ? '' : i === 4 ? 'x'.repeat(250) : 'ok');
    const conversation = pairs(7, (i) => formatVelkQuestion(`Question ${i}`, said(i)));
    const [head] = compactHistory(conversation, undefined, true);
    expect(head.content.split('\n').slice(2, 5)).toEqual([
      '1. "Question 1" → A1... [candidate said: I used Kafka streams]',
      '2. "Question 2" → A2...',
      `3. "Question 3" → A3... [candidate said: ${'x'.repeat(200)}...]`,
    ]);
    const [plain] = compactHistory(conversation, undefined, false);
    expect(plain.content).not.toContain('candidate said');
  });
});
