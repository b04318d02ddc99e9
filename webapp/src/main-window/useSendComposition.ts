import { useRef } from 'react';
import { debugLog } from '../shell/debugLog';
import { useAppStore } from '../state/AppState';
import { isVelkMode } from '../state/captureModes';
import {
  composeSendText, countWords, MIN_QUESTION_CHARS, MIN_QUESTION_WORDS, removeHesitations, SCREENSHOT_INSTRUCTION,
} from './sendComposition';
import type { CaptureSession, SendOptions } from './useCaptureSession';

// Composes each send (by hand or automatic) from the spoken question, the
// typed note and the pending captures, and hands it to the conversation
// through the outbox, in order. Also skipping and clearing the transcript.
export function useSendComposition(session: CaptureSession) {
  const store = useAppStore();
  const sendCounter = useRef(0);
  const { sendSource: source, handsFree } = session;

  const takeSpokenQuestion = (): string | null => {
    const full = source.spokenText();
    if (full.trim() === '') return null;
    const text = full.trim();
    const words = countWords(text);
    if (text.length < MIN_QUESTION_CHARS || words < MIN_QUESTION_WORDS) {
      debugLog(`[SEND] SKIPPED (too short: ${text.length} chars, ${words} words)`);
      return null;
    }
    source.questionTaken();
    let cleaned = removeHesitations(text);
    if (isVelkMode(store.getState().settings.mode)) {
      cleaned = handsFree.velkQuestion(cleaned, text, source.micText());
      source.clearMic();
    }
    handsFree.noteSpokenSend(text);
    return cleaned;
  };

  const handleSendToAI = ({ auto }: SendOptions) => {
    debugLog(`[SEND] handleSendToAI called${auto ? ' (auto)' : ''}`);
    const images = auto ? [] : [...source.captures()];
    const spoken = takeSpokenQuestion() ?? '';
    const typed = auto ? '' : source.typedNote().trim();
    const shot = images.length > 0 ? SCREENSHOT_INSTRUCTION : '';
    const text = composeSendText({ spoken, typed, shot, spokenFormatted: isVelkMode(store.getState().settings.mode) });
    if (text === null) {
      debugLog('[SEND] SKIPPED (nothing spoken, typed, or captured)');
      return;
    }
    if (!auto) source.clearNote();
    if (images.length > 0) source.clearCaptures();
    const id = ++sendCounter.current;
    if (images.length > 0) {
      debugLog(`[SEND] #${id} ${images.length} image(s) + ${spoken ? 'spoken ' : ''}${typed ? 'typed ' : ''}static`);
      store.outbox.push({ kind: 'image', id, images, text });
    } else {
      debugLog(`[SEND] #${id} "${text.slice(0, 80)}"`);
      store.outbox.push({ kind: 'text', id, text });
    }
  };

  const skipTranscript = () => {
    if (source.spokenText().trim() === '') return;
    source.clearSpoken();
  };

  const clearTranscripts = () => {
    source.clearTranscripts();
    handsFree.forgetSentQuestion();
  };

  source.route(handleSendToAI, skipTranscript);
  return { handleSendToAI, onSkip: skipTranscript, onClearTranscript: clearTranscripts };
}
