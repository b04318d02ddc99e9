import { PREVIOUS_ANSWER_LABEL, QUESTION_LABEL } from './blocks';

export interface ParsedTurn {
  question: string | null;
  previousAnswer: string;
}

// A dual-audio turn: what the candidate said to the previous question (if
// anything), then the interviewer's new question. Brackets in the candidate's
// words become parentheses so they cannot close the label early.
export function formatVelkQuestion(question: string, previousAnswer: string): string {
  const said = previousAnswer.replaceAll('[', '(').replaceAll(']', ')').trim();
  const head = said === '' ? '' : `[${PREVIOUS_ANSWER_LABEL}: ${said}]\n`;
  return `${head}${QUESTION_LABEL} ${question}`;
}

const QUESTION_LABEL_PATTERN = /interviewer's question:\s*/i;
const ANSWER_LABEL_PATTERN = /\[(?:candidate's answer to the previous question|candidate's response):\s*/i;
const NONE_YET = /^\(?none yet\)?$/i;

function questionOf(text: string): string | null {
  const match = QUESTION_LABEL_PATTERN.exec(text);
  if (!match) return null;
  const rest = text.slice(match.index + match[0].length);
  const ends = [rest.indexOf('\n['), rest.indexOf('\n\n')].filter((at) => at >= 0);
  return (ends.length > 0 ? rest.slice(0, Math.min(...ends)) : rest).trim();
}

function previousAnswerOf(text: string): string {
  const match = ANSWER_LABEL_PATTERN.exec(text);
  if (!match) return '';
  const rest = text.slice(match.index + match[0].length);
  const end = rest.indexOf(']\n');
  if (end < 0) return '';
  const answer = rest.slice(0, end).trim();
  return NONE_YET.test(answer) ? '' : answer;
}

export function parseInterviewTurn(text: string): ParsedTurn {
  return { question: questionOf(text), previousAnswer: previousAnswerOf(text) };
}
