// When a hands-free send fires: the pause after the interviewer stops,
// lengthened when the speech sounds unfinished and shortened for a clear
// question.

export const DEFAULT_HANDS_FREE_BUFFER = 1500;
export const LOW_CONFIDENCE_LIMIT = 0.5;
const FILLER_EXTRA_MS = 2000;
const INCOMPLETE_EXTRA_MS = 1000;
const SPEAKER_CHANGE_EXTRA_MS = 1500;
const FAST_TRACK_CUT_MS = 500;
const FAST_TRACK_FLOOR_MS = 500;
const HIGH_CONFIDENCE = 0.9;
const BOOST_MS = 300;
const BOOST_FLOOR_MS = 800;

export const FILLERS = [
  'um', 'uh', 'uhm', 'erm', 'hmm', 'hm', 'so', 'like', 'basically', 'you know', 'let me think',
  'let me see', 'how do i put this', 'how should i say', 'well', 'right',
] as const;

export const QUESTION_OPENERS = [
  'what ', 'how ', 'why ', 'where ', 'when ', 'who ', 'can you ', 'could you ', 'would you ', 'do you ',
  'have you ', 'tell me ', 'walk me through', 'describe ', 'explain ', 'give me ', 'share ',
] as const;

const words = (text: string) => text.split(/\s+/).filter(Boolean);

// The stored delay as a decimal integer; anything that is not a number
// (absent, or garbage that would make the timer fire at once) is the default.
export function parseHandsFreeBuffer(stored: string | null): number {
  const value = Number.parseInt(stored ?? '', 10);
  return Number.isNaN(value) ? DEFAULT_HANDS_FREE_BUFFER : value;
}

// Plain text tests on the last five words, not word tests: "also" ends in "so".
export function hasTrailingFiller(text: string): boolean {
  const tail = words(text.toLowerCase().trim()).slice(-5).join(' ');
  return FILLERS.some((filler) => tail.endsWith(filler) || tail.includes(`${filler} `));
}

export function isCompleteUtterance(text: string): boolean {
  const trimmed = text.trim();
  if (trimmed.length < 15) return false;
  if (/[?.!]$/.test(trimmed)) return true;
  const count = words(trimmed).length;
  const lower = trimmed.toLowerCase();
  if (QUESTION_OPENERS.some((opener) => lower.startsWith(opener)) && count >= 4) return true;
  return count >= 6 && trimmed.length >= 30;
}

// Counts one more end of speech for `speaker` and returns the primary
// speaker: the most frequent, the first seen among equals (-1 when none).
export function countSpeaker(counts: Map<number, number>, speaker: number): number {
  if (speaker >= 0) counts.set(speaker, (counts.get(speaker) ?? 0) + 1);
  let primary = -1;
  let best = 0;
  for (const [candidate, count] of counts) {
    if (count > best) {
      primary = candidate;
      best = count;
    }
  }
  return primary;
}

export interface BufferInput {
  base: number;
  text: string;
  confidence: number;
  speaker: number;
  primarySpeaker: number;
}

export interface BufferDecision {
  buffer: number;
  reasons: string[];
}

const twoDecimals = (value: number) => value.toFixed(2);

export function computeHandsFreeBuffer({ base, text, confidence, speaker, primarySpeaker }: BufferInput): BufferDecision {
  let buffer = base;
  const reasons: string[] = [];
  if (hasTrailingFiller(text)) {
    buffer += FILLER_EXTRA_MS;
    reasons.push('filler detected');
  }
  if (text.length >= 5 && !isCompleteUtterance(text)) {
    buffer += INCOMPLETE_EXTRA_MS;
    reasons.push('incomplete utterance');
  }
  if (speaker >= 0 && primarySpeaker >= 0 && speaker !== primarySpeaker) {
    buffer += SPEAKER_CHANGE_EXTRA_MS;
    reasons.push(`speaker change (${speaker} ≠ primary ${primarySpeaker})`);
  }
  if (text.endsWith('?') && words(text).length >= 3) {
    buffer = Math.max(FAST_TRACK_FLOOR_MS, buffer - FAST_TRACK_CUT_MS);
    reasons.push('question fast-track');
  }
  if (confidence > HIGH_CONFIDENCE && buffer > BOOST_FLOOR_MS) {
    buffer -= BOOST_MS;
    reasons.push(`high-conf boost (${twoDecimals(confidence)})`);
  }
  return { buffer, reasons };
}

export function speechFinalLogLine({ buffer, reasons }: BufferDecision, confidence: number, speaker: number): string {
  const why = reasons.length > 0 ? ` [${reasons.join(', ')}]` : '';
  return `[HANDS-FREE] speech_final → ${buffer}ms buffer (conf=${twoDecimals(confidence)}, spkr=${speaker})${why}`;
}

export const lowConfidenceLogLine = (confidence: number) =>
  `[HANDS-FREE] speech_final SKIPPED (low confidence: ${twoDecimals(confidence)})`;
