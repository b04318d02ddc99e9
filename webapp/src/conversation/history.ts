import { parseInterviewTurn } from './interviewTurn';
import { condensedSummaryAt, type ChatMessage, type CondensedSummaries } from './types';

// Compaction starts above this many question/answer pairs.
export const SUMMARY_PAIR_THRESHOLD = 6;
const RECENT_PAIRS = 4;
export const CANDIDATE_QUOTE_MAX = 200;
const SUMMARY_QUESTION_MAX = 80;
const SUMMARY_ANSWER_MAX = 100;

const SUMMARY_ACK = 'Understood, I have context from the previous discussion.';

interface Pair {
  question: string;
  answer: string;
  answerIndex: number;
}

function pairUp(conversation: readonly ChatMessage[]): { pairs: Pair[]; pending: string | null } {
  const pairs: Pair[] = [];
  let pending: string | null = null;
  conversation.forEach((message, index) => {
    if (message.role === 'user') {
      pending = message.content;
    } else if (message.content.trim() !== '' && pending !== null) {
      pairs.push({ question: pending, answer: message.content, answerIndex: index });
      pending = null;
    }
  });
  return { pairs, pending };
}

function summaryLine(number: number, pair: Pair, next: Pair, summaries: CondensedSummaries | undefined,
  velkMode: boolean): string {
  const question = (parseInterviewTurn(pair.question).question ?? pair.question).slice(0, SUMMARY_QUESTION_MAX);
  const condensed = condensedSummaryAt(summaries, pair.answerIndex);
  const answer = condensed
    ? condensed
    : `${pair.answer.slice(0, SUMMARY_ANSWER_MAX).replaceAll('\n', ' ').trim()}...`;
  let line = `${number}. "${question}" → ${answer}`;
  if (velkMode) {
    const reply = parseInterviewTurn(next.question).previousAnswer.replace(/\s+/g, ' ');
    if (reply !== '') {
      const quoted = reply.length > CANDIDATE_QUOTE_MAX ? `${reply.slice(0, CANDIDATE_QUOTE_MAX)}...` : reply;
      line += ` [candidate said: ${quoted}]`;
    }
  }
  return line;
}

// The history to send: every answered question in full while there are few,
// otherwise a summary of the older ones and the most recent ones in full.
// Unanswered questions and empty answers are left out, except the question
// still waiting for its answer at the end.
export function compactHistory(conversation: readonly ChatMessage[], summaries: CondensedSummaries | undefined,
  velkMode: boolean): ChatMessage[] {
  const { pairs, pending } = pairUp(conversation);
  const asMessages = (list: Pair[]): ChatMessage[] =>
    list.flatMap((pair) => [
      { role: 'user' as const, content: pair.question },
      { role: 'assistant' as const, content: pair.answer },
    ]);
  const tail: ChatMessage[] = pending === null ? [] : [{ role: 'user', content: pending }];
  if (pairs.length <= SUMMARY_PAIR_THRESHOLD) return [...asMessages(pairs), ...tail];

  const older = pairs.slice(0, pairs.length - RECENT_PAIRS);
  const recent = pairs.slice(pairs.length - RECENT_PAIRS);
  const summary = [
    '[PREVIOUS DISCUSSION SUMMARY]',
    'Questions covered so far:',
    ...older.map((pair, i) => summaryLine(i + 1, pair, pairs[i + 1], summaries, velkMode)),
    '[END SUMMARY - Recent questions follow in full]',
  ].join('\n');
  return [
    { role: 'user', content: summary },
    { role: 'assistant', content: SUMMARY_ACK },
    ...asMessages(recent),
    ...tail,
  ];
}
