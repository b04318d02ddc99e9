import { describe, expect, it } from 'vitest';
import { CONTINUITY_BLOCK, SPOKEN_ANSWER_BLOCK } from './blocks';
import { formatVelkQuestion } from './interviewTurn';
import { questionTypeHint, turnHintLines } from './questionType';

const HINT = {
  behavioral: '[QUESTION_TYPE: behavioral - use STAR format]',
  system_design: '[QUESTION_TYPE: system_design - discuss architecture, trade-offs, scaling]',
  coding: '[QUESTION_TYPE: coding - focus on approach, complexity, edge cases]',
  scenario: '[QUESTION_TYPE: scenario - walk through debugging/investigation steps]',
  none: '',
} as const;

describe('questionTypeHint', () => {
  it.each<[string, keyof typeof HINT]>([
    ['Describe a situation where you had to design a cache', 'behavioral'],
    ['TELL ME ABOUT A TIME you failed', 'behavioral'],
    ['Walk me through a deployment', 'behavioral'],
    ['How would you design a rate limiter?', 'system_design'],
    ['Design an API', 'none'],
    ['We used microservices', 'none'],
    ['Is a microservice right here?', 'system_design'],
    ['We made it scalable', 'system_design'],
    ['What about load balancers?', 'system_design'],
    ['API design review', 'system_design'],
    ['What is the time complexity of this?', 'coding'],
    ['Write a function that reverses a list', 'coding'],
    ['write the algorithm', 'coding'],
    ['Write code for it', 'coding'],
    ['write an essay', 'none'],
    ['What is big-O of that?', 'coding'],
    ['big o notation', 'coding'],
    ['bigO please', 'coding'],
    ['Did you do leet code?', 'coding'],
    ['How do you implement retries?', 'coding'],
    ['the implementation', 'none'],
    ['What if the primary database goes down?', 'scenario'],
    ['If the cache fails, what then?', 'scenario'],
    ['if the node crashes', 'scenario'],
    ['if fails', 'none'],
    ['If it failed yesterday', 'none'],
    ['Please debug this', 'scenario'],
    ['the debugger', 'none'],
    ['Hello there', 'none'],
  ])('%s -> %s', (question, type) => {
    expect(questionTypeHint(question)).toBe(HINT[type]);
  });
});

describe('turnHintLines', () => {
  const velkTurn = formatVelkQuestion('How would you scale it?', 'We used Redis');
  it.each([
    { name: 'plain text turn', content: 'What if the disk fills?', length: 3, velk: false, want: [HINT.scenario] },
    { name: 'plain turn, no type', content: 'Hello', length: 1, velk: false, want: [] },
    { name: 'dual-audio first turn', content: velkTurn, length: 1, velk: true,
      want: [HINT.system_design, SPOKEN_ANSWER_BLOCK] },
    { name: 'dual-audio later turn', content: velkTurn, length: 3, velk: true,
      want: [HINT.system_design, CONTINUITY_BLOCK, SPOKEN_ANSWER_BLOCK] },
    { name: 'dual-audio flag, typed question', content: 'Hello', length: 3, velk: true, want: [] },
    { name: 'turn format outside dual-audio mode', content: velkTurn, length: 3, velk: false,
      want: [HINT.system_design] },
    { name: 'type comes from the question only', content: formatVelkQuestion('Hi', 'I would debug it'), length: 1,
      velk: false, want: [] },
  ])('$name', ({ content, length, velk, want }) => {
    expect(turnHintLines(content, length, velk)).toEqual(want);
  });
});
