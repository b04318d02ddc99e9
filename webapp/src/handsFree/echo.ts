// Echo suppression: the speech service keeps delivering the tail of a
// question after it was sent, and the candidate's microphone hears the
// interviewer through the loudspeakers.

export const ECHO_BLANKET_MS = 1500;
export const ECHO_REPEAT_MS = 3000;
export const ECHO_NGRAM = 3;
export const ECHO_GAP = 2;

export interface EchoMemory {
  lastSentQuestion: string;
  // Time of the last spoken send, or null before the first one.
  lastSendAt: number | null;
}

export type EchoVerdict = 'take' | 'blanket' | 'matching';

const normalizeEchoText = (text: string) =>
  text.replace(/[.,!?;:]/g, '').replace(/\s+/g, ' ').trim().toLowerCase();

// Whether a transcript text arriving at `now` is the echo of the last spoken
// send. `transcriptText` is the final transcript gathered since that send:
// once anything new was taken, the gate is open.
export function echoVerdict(text: string, memory: EchoMemory, transcriptText: string, now: number): EchoVerdict {
  if (memory.lastSendAt === null || transcriptText.trim() !== '') return 'take';
  const elapsed = now - memory.lastSendAt;
  if (elapsed < ECHO_BLANKET_MS) return 'blanket';
  if (elapsed < ECHO_REPEAT_MS && memory.lastSentQuestion !== '') {
    const heard = normalizeEchoText(text);
    const sent = normalizeEchoText(memory.lastSentQuestion);
    if (heard !== '' && sent !== '' && (heard === sent || sent.includes(heard) || heard.includes(sent))) return 'matching';
  }
  return 'take';
}

export const ECHO_LOG_LINES: Record<Exclude<EchoVerdict, 'take'>, string> = {
  blanket: '[DEDUP] Suppressed residual chunk (blanket 1.5s window)',
  matching: '[DEDUP] Suppressed matching chunk (3s window)',
};

export const normalizeEchoToken = (word: string) => word.toLowerCase().replace(/[^\p{L}\p{N}]/gu, '');

const pieces = (text: string) => text.split(/\s+/).filter(Boolean);

// Tests whether at least half of words[from, to) are empty or interviewer vocabulary.
function mostlyReference(words: readonly string[], from: number, to: number, vocabulary: ReadonlySet<string>): boolean {
  let hits = 0;
  for (let i = from; i < to; i += 1) if (words[i] === '' || vocabulary.has(words[i])) hits += 1;
  return hits * 2 >= to - from;
}

// The microphone text without the words that repeat the reference: every
// run of ECHO_NGRAM words the reference also holds, and up to ECHO_GAP
// neighbouring words of such a run that are mostly reference vocabulary.
export function removeEchoedWords(micText: string, referenceText: string): string {
  const mic = pieces(micText);
  const reference = pieces(referenceText).map(normalizeEchoToken).filter(Boolean);
  if (mic.length === 0 || reference.length < ECHO_NGRAM) return micText.trim();

  const ngrams = new Set<string>();
  for (let i = 0; i + ECHO_NGRAM <= reference.length; i += 1) ngrams.add(reference.slice(i, i + ECHO_NGRAM).join(' '));
  const vocabulary = new Set(reference);

  const words = mic.map(normalizeEchoToken);
  const matched = words.map(() => false);
  for (let i = 0; i + ECHO_NGRAM <= words.length; i += 1) {
    if (ngrams.has(words.slice(i, i + ECHO_NGRAM).join(' '))) matched.fill(true, i, i + ECHO_NGRAM);
  }

  // Stretches are taken from the n-gram marks alone, not from the extension's.
  const removed = [...matched];
  let start = 0;
  while (start < words.length) {
    if (matched[start]) {
      start += 1;
      continue;
    }
    let end = start;
    while (end < words.length && !matched[end]) end += 1;
    if (end < words.length) {
      const from = Math.max(start, end - ECHO_GAP);
      if (mostlyReference(words, from, end, vocabulary)) removed.fill(true, from, end);
    }
    if (start > 0) {
      const to = Math.min(end, start + ECHO_GAP);
      if (mostlyReference(words, start, to, vocabulary)) removed.fill(true, start, to);
    }
    start = end;
  }
  return mic.filter((_, i) => !removed[i]).join(' ').trim();
}
