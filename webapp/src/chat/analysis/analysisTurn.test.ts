import { describe, expect, it } from 'vitest';
import { formatVelkQuestion, type ChatMessage } from '../../conversation';
import { buildAnalysisTurn, collectAnalysisItems, DEEP_ANALYSIS_PROMPT, sessionHasQuestions } from './analysisTurn';

const ask = (question: string, previous = ''): ChatMessage => ({ role: 'user', content: formatVelkQuestion(question, previous) });
const answer = (content: string): ChatMessage => ({ role: 'assistant', content });

describe('collectAnalysisItems', () => {
  it('takes each reply from the next question and the last from the final answer', () => {
    const messages = [ask('Q one?'), answer('A1'), ask('Q two?', 'said one'), answer('A2'), ask('Q three?', 'said two'), answer('A3')];
    expect(collectAnalysisItems(messages, 0, '  said three ')).toEqual([
      { question: 'Q one?', suggestion: 'A1', candidateResponse: 'said one' },
      { question: 'Q two?', suggestion: 'A2', candidateResponse: 'said two' },
      { question: 'Q three?', suggestion: 'A3', candidateResponse: 'said three' },
    ]);
  });

  it.each([
    { name: 'empty replies are named', messages: [ask('Q1'), answer('A'), ask('Q2'), answer('B')], final: ' ',
      want: ['No response captured', 'Interview ended before candidate responded'] },
    { name: 'a single question with no final answer', messages: [ask('Q1')], final: '',
      want: ['Interview ended before candidate responded'] },
  ])('$name', ({ messages, final, want }) => {
    expect(collectAnalysisItems(messages, 0, final).map((item) => item.candidateResponse)).toEqual(want);
  });

  it.each([
    { name: 'trailer lines are dropped and space folded', next: answer('Use **STAR**.\n  → Ask about scale\nCONDENSED: x\n\n  Then  stop'),
      want: 'Use **STAR**. Then stop' },
    { name: 'a long answer is cut to 600 characters', next: answer('x'.repeat(700)), want: 'x'.repeat(600) },
    { name: 'no answer after the question', next: ask('Q2'), want: '' },
  ])('suggestion: $name', ({ next, want }) => {
    expect(collectAnalysisItems([ask('Q1'), next], 0, '')[0].suggestion).toBe(want);
  });

  it('covers the latest session only and takes plain turns that name a question', () => {
    const messages: ChatMessage[] = [ask('old'), answer('a'), { role: 'user', content: 'just chatting' },
      { role: 'user', content: "  INTERVIEWER'S QUESTION:   " }, answer('b')];
    expect(collectAnalysisItems(messages, 2, 'r').map((item) => item.question)).toEqual(["INTERVIEWER'S QUESTION:"]);
  });
});

describe('sessionHasQuestions', () => {
  it.each([
    { messages: [ask('Q1'), answer('A')], start: 0, want: true },
    { messages: [ask('Q1'), answer('A')], start: 2, want: false },
    { messages: [{ role: 'user', content: 'typed question' } as ChatMessage], start: 0, want: false },
  ])('from $start: $want', ({ messages, start, want }) => expect(sessionHasQuestions(messages, start)).toBe(want));
});

describe('buildAnalysisTurn', () => {
  it('puts the prompt before the three transcript blocks', () => {
    const turn = buildAnalysisTurn([{ question: 'Why?', suggestion: '', candidateResponse: 'Because' }]);
    expect(turn.startsWith('[DEEP INTERVIEW ANALYSIS - PRO MODEL]\n')).toBe(true);
    expect(turn.endsWith([
      '--- STRUCTURED INTERVIEW TRANSCRIPT ---', '',
      "=== INTERVIEWER'S QUESTIONS ===", 'Q1: Why?', '',
      '=== AI-SUGGESTED ANSWERS SHOWN TO THE CANDIDATE (first part of each) ===', 'S1 (for Q1): none', '',
      "=== CANDIDATE'S ACTUAL RESPONSES ===", 'R1 (to Q1): Because', '',
    ].join('\n'))).toBe(true);
    expect(DEEP_ANALYSIS_PROMPT).toHaveLength(40);
  });

  it('with no items the headings stand alone', () => {
    expect(buildAnalysisTurn([]).endsWith([
      '--- STRUCTURED INTERVIEW TRANSCRIPT ---', '', "=== INTERVIEWER'S QUESTIONS ===", '',
      '=== AI-SUGGESTED ANSWERS SHOWN TO THE CANDIDATE (first part of each) ===', '', "=== CANDIDATE'S ACTUAL RESPONSES ===", '',
    ].join('\n'))).toBe(true);
  });
});
