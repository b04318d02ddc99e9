// The scripted utterances and the result messages built from them, in the
// streaming-transcription format the app's parsers read.

export const DEFAULT_UTTERANCES = Object.freeze([
  'Tell me about yourself.',
  'What is your greatest strength?',
  'Describe a project you are proud of.',
]);

const DEFAULT_CONFIDENCE = 0.98;

// Accepts strings or { transcript, confidence?, speaker?, speakers?, speechFinal? }
// and returns { transcript, words, speakers, confidence, speechFinal } per item;
// speechFinal false marks the final result without speech_final, so only the
// UtteranceEnd that follows ends the utterance. Throws on
// anything else, so a mistyped script fails the control call, not a test later.
export function normalizeUtterances(list) {
  if (!Array.isArray(list) || list.length === 0) throw new Error('utterances must be a non-empty array');
  return list.map((item, i) => {
    const u = typeof item === 'string' ? { transcript: item } : item;
    if (!u || typeof u.transcript !== 'string') throw new Error(`utterance ${i} has no transcript`);
    const words = u.transcript.split(/\s+/).filter(Boolean);
    const confidence = u.confidence ?? DEFAULT_CONFIDENCE;
    if (typeof confidence !== 'number') throw new Error(`utterance ${i}: confidence must be a number`);
    let speakers;
    if (u.speakers !== undefined) {
      if (!Array.isArray(u.speakers) || u.speakers.length !== words.length) {
        throw new Error(`utterance ${i}: speakers must list one speaker per word (${words.length})`);
      }
      speakers = u.speakers;
    } else {
      speakers = words.map(() => u.speaker ?? 0);
    }
    const speechFinal = u.speechFinal ?? true;
    if (typeof speechFinal !== 'boolean') throw new Error(`utterance ${i}: speechFinal must be true or false`);
    return { transcript: u.transcript, words, speakers, confidence, speechFinal };
  });
}

const round3 = (x) => Math.round(x * 1000) / 1000;

function wordObjects(utterance, count, start, end) {
  const n = utterance.words.length;
  const step = n ? (end - start) / n : 0;
  return utterance.words.slice(0, count).map((text, i) => ({
    word: text.toLowerCase().replace(/[^\p{L}\p{N}'-]/gu, ''),
    punctuated_word: text,
    start: round3(start + i * step),
    end: round3(start + (i + 1) * step),
    confidence: utterance.confidence,
    speaker: utterance.speakers[i],
    speaker_confidence: 0.9,
  }));
}

// count: how many of the utterance's words have been "heard" so far.
export function resultsMessage({ utterance, count, start, end, isFinal }) {
  const shown = Math.min(count, utterance.words.length);
  const transcript = shown === utterance.words.length ? utterance.transcript : utterance.words.slice(0, shown).join(' ');
  return {
    type: 'Results',
    channel_index: [0, 1],
    start: round3(start),
    duration: round3(end - start),
    is_final: isFinal,
    speech_final: isFinal && utterance.speechFinal,
    channel: {
      alternatives: [
        {
          transcript,
          confidence: utterance.confidence,
          words: wordObjects(utterance, shown, start, end),
        },
      ],
    },
  };
}

export const speechStartedMessage = (at) => ({ type: 'SpeechStarted', channel: [0], timestamp: round3(at) });

export const utteranceEndMessage = (lastWordEnd) => ({ type: 'UtteranceEnd', channel: [0, 1], last_word_end: round3(lastWordEnd) });
