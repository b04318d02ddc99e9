import { CONTINUITY_BLOCK, SPOKEN_ANSWER_BLOCK } from './blocks';
import { parseInterviewTurn } from './interviewTurn';

export type QuestionType = 'behavioral' | 'system_design' | 'coding' | 'scenario';

interface QuestionTypePattern {
  type: QuestionType;
  patterns: RegExp[];
  hint: string;
}

const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
// Without the u flag, \b knows only ASCII letters, digits and the underscore.
const word = (phrase: string) => new RegExp(`\\b${escape(phrase)}\\b`, 'i');
const wordStart = (phrase: string) => new RegExp(`\\b${escape(phrase)}`, 'i');

// Tested top to bottom; the first type with a matching phrase wins.
export const QUESTION_TYPE_PATTERNS: readonly QuestionTypePattern[] = [
  {
    type: 'behavioral',
    patterns: [
      'tell me about a time', 'describe a situation', 'describe a time', 'give an example', 'give me an example',
      'how did you handle', 'how would you handle', 'what did you do when', 'what would you do when',
      'walk me through a', 'share an experience',
    ].map(word),
    hint: '[QUESTION_TYPE: behavioral - use STAR format]',
  },
  {
    type: 'system_design',
    patterns: [
      ...['design a', 'how would you design', 'how would you architect', 'how would you build', 'how would you scale',
        'system design', 'distributed system', 'high availability'].map(word),
      wordStart('load balanc'),
      ...['microservice', 'database design', 'database schema', 'api design'].map(word),
      wordStart('scalab'),
    ],
    hint: '[QUESTION_TYPE: system_design - discuss architecture, trade-offs, scaling]',
  },
  {
    type: 'coding',
    patterns: [
      /\bwrite (?:a |the )?(?:function|code|program|script|algorithm)\b/i,
      ...['implement', 'time complexity', 'space complexity'].map(word),
      /\bbig[- ]?o\b/i,
      word('data structure'),
      /\bleet ?code\b/i,
      ...['hackerrank', 'binary tree', 'binary search', 'linked list', 'hash map', 'hash table',
        'dynamic programming'].map(word),
    ],
    hint: '[QUESTION_TYPE: coding - focus on approach, complexity, edge cases]',
  },
  {
    type: 'scenario',
    patterns: [
      ...['what if', 'imagine', 'suppose', 'what would happen', 'how would you approach', 'troubleshoot', 'debug',
        'investigate'].map(word),
      /\bif [^\n]+ (?:fail|fails|break|breaks|goes down|crashes)\b/i,
    ],
    hint: '[QUESTION_TYPE: scenario - walk through debugging/investigation steps]',
  },
];

export function questionTypeHint(question: string): string {
  const found = QUESTION_TYPE_PATTERNS.find((row) => row.patterns.some((pattern) => pattern.test(question)));
  return found?.hint ?? '';
}

// Extra lines for the last user message of a text turn: the question type,
// and in dual-audio mode the continuity and spoken-answer rules.
export function turnHintLines(content: string, compactedLength: number, velkMode: boolean): string[] {
  const { question } = parseInterviewTurn(content);
  const lines = [questionTypeHint(question ?? content)];
  if (velkMode && question !== null && compactedLength > 1) lines.push(CONTINUITY_BLOCK);
  if (velkMode && question !== null) lines.push(SPOKEN_ANSWER_BLOCK);
  return lines.filter((line) => line !== '');
}
