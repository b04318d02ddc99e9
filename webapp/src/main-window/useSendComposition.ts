import { useRef } from 'react';
import { debugLog } from '../shell/debugLog';
import { useAppStore } from '../state/AppState';
import { isVelkMode } from '../state/captureModes';
import { joinTranscript } from '../state/captureText';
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
  const { refs } = session;

  const takeSpokenQuestion = (): string | null => {
    const full = joinTranscript(refs.transcriptText.current, refs.interimText.current);
    if (full.trim() === '') return null;
    const text = full.trim();
    const words = countWords(text);
    if (text.length < MIN_QUESTION_CHARS || words < MIN_QUESTION_WORDS) {
      debugLog(`[SEND] SKIPPED (too short: ${text.length} chars, ${words} words)`);
      return null;
    }
    session.setQuestionCount((count) => count + 1);
    session.clearSystemTranscript();
    let cleaned = removeHesitations(text);
    if (isVelkMode(store.getState().settings.mode)) {
      cleaned = session.handsFree.velkQuestion(cleaned, text, refs.micTranscript.current);
      session.clearMicTranscript();
    }
    session.handsFree.noteSpokenSend(text);
    return cleaned;
  };

  const handleSendToAI = ({ auto }: SendOptions) => {
    debugLog(`[SEND] handleSendToAI called${auto ? ' (auto)' : ''}`);
    const images = auto ? [] : [...refs.capturedScreenshots.current];
    const spoken = takeSpokenQuestion() ?? '';
    const typed = auto ? '' : refs.chatInput.current.trim();
    const shot = images.length > 0 ? SCREENSHOT_INSTRUCTION : '';
    const text = composeSendText({ spoken, typed, shot, spokenFormatted: isVelkMode(store.getState().settings.mode) });
    if (text === null) {
      debugLog('[SEND] SKIPPED (nothing spoken, typed, or captured)');
      return;
    }
    if (!auto) session.onChatInputChange('');
    if (images.length > 0) session.onClearCaptures();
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
    if (joinTranscript(refs.transcriptText.current, refs.interimText.current).trim() === '') return;
    session.clearSystemTranscript();
  };

  const clearTranscripts = () => {
    session.clearSystemTranscript();
    session.clearMicTranscript();
    session.setQuestionCount(0);
    session.handsFree.forgetSentQuestion();
  };

  refs.sendFn.current = handleSendToAI;
  refs.discardFn.current = skipTranscript;
  return { handleSendToAI, onSkip: skipTranscript, onClearTranscript: clearTranscripts };
}
