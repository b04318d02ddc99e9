// Pure steps of composing a send from the spoken question, the typed note
// and the pending captures.

export const SCREENSHOT_INSTRUCTION = 'Answer the question in the attached screenshot.';
export const MIN_QUESTION_CHARS = 10;
export const MIN_QUESTION_WORDS = 3;

export const countWords = (text: string) => text.split(/\s+/).filter(Boolean).length;

// Hesitation sounds as whole words, with one comma or full stop after them.
const HESITATION = /\b(?:um|uh|uhm|erm|hmm|hm)\b[,.]?\s*/gi;

export function removeHesitations(text: string): string {
  const cleaned = text.replace(HESITATION, '').replace(/\s{2,}/g, ' ').trim();
  return cleaned === '' ? text : cleaned;
}

export interface SendParts {
  spoken: string;
  typed: string;
  shot: string;
  // The spoken part is already formatted (dual-audio turns).
  spokenFormatted: boolean;
}

const LABELS = {
  spoken: '[QUESTION]',
  typed: '[MY NOTE TO YOU - guidance, not part of the question]',
  shot: '[SCREENSHOT]',
} as const;

// The text of a send, or null when there is nothing in it. A single part
// goes without its label.
export function composeSendText(parts: SendParts): string | null {
  const present = (['spoken', 'typed', 'shot'] as const).filter((key) => parts[key] !== '');
  if (present.length === 0) return null;
  return present
    .map((key) => {
      if (present.length === 1 || (key === 'spoken' && parts.spokenFormatted)) return parts[key];
      return `${LABELS[key]}\n${parts[key]}`;
    })
    .join('\n\n');
}
