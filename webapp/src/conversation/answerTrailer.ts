export interface AnswerTrailer {
  cleanContent: string;
  condensedSummary: string;
  followUps: string[];
}

const FOLLOW_UP = /^(?:→|->)\s*/;
const CONDENSED_LABELS = ['CONDENSED:', '**CONDENSED**:', '**CONDENSED:**'];

// Splits an answer into what is shown and its trailer: follow-up questions
// ("→ " lines) and one condensed summary line, read from the bottom up until
// the first line of ordinary text.
export function parseAnswerTrailer(answer: string): AnswerTrailer {
  const lines = answer.split('\n');
  const followUps: string[] = [];
  let condensedSummary = '';
  let end = lines.length;
  while (end > 0) {
    const line = lines[end - 1].trim();
    const label = CONDENSED_LABELS.find((candidate) => line.startsWith(candidate));
    if (line.startsWith('→ ') || line.startsWith('-> ')) {
      followUps.unshift(line.replace(FOLLOW_UP, ''));
    } else if (label) {
      condensedSummary = line.slice(label.length).trim();
    } else if (line !== '') {
      break;
    }
    end -= 1;
  }
  return { cleanContent: lines.slice(0, end).join('\n').trimEnd(), condensedSummary, followUps };
}
