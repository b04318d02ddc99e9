import { describe, expect, it } from 'vitest';
import { formatVelkQuestion, parseInterviewTurn } from './interviewTurn';

describe('formatVelkQuestion', () => {
  it.each([
    ['How did it scale?', 'I used [Kafka]',
      "[candidate's answer to the previous question: I used (Kafka)]\nInterviewer's question: How did it scale?"],
    ['First?', '', "Interviewer's question: First?"],
    ['First?', '   \n', "Interviewer's question: First?"],
    ['  spaced  ', ' ok ', "[candidate's answer to the previous question: ok]\nInterviewer's question:   spaced  "],
  ])('question %j, previous %j', (question, previous, want) => {
    expect(formatVelkQuestion(question, previous)).toBe(want);
  });
});

describe('parseInterviewTurn', () => {
  it.each([
    { text: 'plain text', want: { question: null, previousAnswer: '' } },
    { text: formatVelkQuestion('How did it scale?', 'I used [Kafka]'),
      want: { question: 'How did it scale?', previousAnswer: 'I used (Kafka)' } },
    { text: formatVelkQuestion('Why?', '(none yet)'), want: { question: 'Why?', previousAnswer: '' } },
    { text: "[candidate's response: NONE YET]\nInterviewer's question: Why?",
      want: { question: 'Why?', previousAnswer: '' } },
    { text: "[Candidate's Response:   it was fine ]\nINTERVIEWER'S QUESTION:\n  Next one?  ",
      want: { question: 'Next one?', previousAnswer: 'it was fine' } },
    { text: "Interviewer's question: line one\nline two\n\nafter a blank line",
      want: { question: 'line one\nline two', previousAnswer: '' } },
    { text: "Interviewer's question: What now?\n[SPOKEN ANSWER: rules]",
      want: { question: 'What now?', previousAnswer: '' } },
    { text: "[candidate's answer to the previous question: never closed\nInterviewer's question: Q",
      want: { question: 'Q', previousAnswer: '' } },
    { text: "[candidate's answer to the previous question: a ] b]\nInterviewer's question: Q",
      want: { question: 'Q', previousAnswer: 'a ] b' } },
  ])('$text', ({ text, want }) => {
    expect(parseInterviewTurn(text)).toEqual(want);
  });
});
