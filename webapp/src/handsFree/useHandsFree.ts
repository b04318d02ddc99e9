import { useEffect, useMemo, useRef } from 'react';
import { formatVelkQuestion } from '../conversation';
import { getHandsFreeBuffer } from '../service/storedContext';
import type { CaptureMode } from '../state/captureModes';
import { ECHO_LOG_LINES, echoVerdict, removeEchoedWords, type EchoMemory } from './echo';
import {
  LOW_CONFIDENCE_LIMIT, computeHandsFreeBuffer, countSpeaker, lowConfidenceLogLine, speechFinalLogLine,
} from './timing';

export interface SpeechFinalRecord {
  confidence: number;
  speaker: number;
}

export interface TranscriptState {
  transcriptText: string;
  interimText: string;
}

export interface HandsFreeInputs {
  mode: CaptureMode;
  isRecording: boolean;
  snipActive: boolean;
  // The main window's transcript as it is now (its refs, not a render's copy).
  readTranscript: () => TranscriptState;
  // The automatic send: the main window's send with `auto` set.
  sendAuto: () => void;
  debugLog: (line: string) => void;
  now?: () => number;
}

export interface HandsFree {
  handleSpeechFinal: (record: SpeechFinalRecord) => void;
  handleUtteranceEnd: () => void;
  handleSpeechStarted: () => void;
  // After a final chunk was appended: the speaker went on.
  handleTranscriptionChunk: () => void;
  // Before a send by hand.
  cancelAutoSend: () => void;
  // At start, stop and on an audio error.
  resetHandsFree: () => void;
  // Whether a chunk or an interim text may enter the transcript.
  acceptsTranscript: (text: string, kind: 'chunk' | 'interim') => boolean;
  // A spoken question was sent (as spoken, before clean-up).
  noteSpokenSend: (question: string) => void;
  forgetSentQuestion: () => void;
  // Dual-audio: the send text of `cleaned`, with the candidate's reply to the
  // previous question taken from `micTranscript` (none for a session's first).
  velkQuestion: (cleaned: string, spoken: string, micTranscript: string) => string;
  // Dual-audio session start: the next question is the first again.
  resetVelkTurns: () => void;
  // Dual-audio stop: what the candidate said since the last question.
  velkFinalAnswer: (micText: string, transcript: string) => string;
}

const blank = ({ transcriptText, interimText }: TranscriptState) => `${transcriptText} ${interimText}`.trim() === '';

// Hands-free sending (one pending automatic send at most), the echo gate and
// the dual-audio previous answer. Handlers read the latest inputs, since a
// timer may fire after the mode, the recording or snip mode changed.
export function useHandsFree(inputs: HandsFreeInputs): HandsFree {
  const latest = useRef(inputs);
  useEffect(() => {
    latest.current = inputs;
  });
  const timer = useRef<number | null>(null);
  const speakerCounts = useRef(new Map<number, number>());
  const primarySpeaker = useRef(-1);
  const echo = useRef<EchoMemory>({ lastSentQuestion: '', lastSendAt: null });
  const velkTurns = useRef(0);

  const api = useMemo<HandsFree & { armAfterSnip: () => void }>(() => {
    const handsFree = () => latest.current.mode === 'hands-free';
    const log = (line: string) => latest.current.debugLog(line);
    const now = () => (latest.current.now ?? Date.now)();
    const cancel = () => {
      if (timer.current !== null) window.clearTimeout(timer.current);
      timer.current = null;
    };
    const arm = (ms: number, expiredLine: string | null) => {
      cancel();
      timer.current = window.setTimeout(() => {
        timer.current = null;
        const { isRecording, mode, snipActive } = latest.current;
        if (!isRecording || mode !== 'hands-free' || snipActive) return;
        if (expiredLine) log(expiredLine);
        latest.current.sendAuto();
      }, ms);
    };
    const cancelWith = (line: string) => {
      if (!handsFree() || timer.current === null) return;
      log(line);
      cancel();
    };

    return {
      handleSpeechFinal({ confidence, speaker }) {
        if (!handsFree() || !latest.current.isRecording) return;
        if (confidence < LOW_CONFIDENCE_LIMIT) {
          log(lowConfidenceLogLine(confidence));
          return;
        }
        if (speaker >= 0) primarySpeaker.current = countSpeaker(speakerCounts.current, speaker);
        const { transcriptText, interimText } = latest.current.readTranscript();
        const text = `${transcriptText} ${interimText}`.trim();
        const decision = computeHandsFreeBuffer({
          base: getHandsFreeBuffer(), text, confidence, speaker, primarySpeaker: primarySpeaker.current,
        });
        cancel();
        log(speechFinalLogLine(decision, confidence, speaker));
        arm(decision.buffer, '[HANDS-FREE] Buffer expired → auto-send');
      },
      handleUtteranceEnd() {
        if (!handsFree() || !latest.current.isRecording || timer.current !== null) return;
        const base = getHandsFreeBuffer();
        log(`[HANDS-FREE] UtteranceEnd fallback → ${base}ms buffer`);
        arm(base, '[HANDS-FREE] UtteranceEnd buffer expired → auto-send');
      },
      handleSpeechStarted: () => cancelWith('[HANDS-FREE] SpeechStarted → cancelled pending auto-send'),
      handleTranscriptionChunk: () => cancelWith('[HANDS-FREE] New chunk → cancelled pending auto-send (speaker resumed)'),
      armAfterSnip() {
        const { isRecording, snipActive } = latest.current;
        if (!handsFree() || !isRecording) return;
        if (snipActive) cancel();
        else if (timer.current === null && !blank(latest.current.readTranscript())) arm(getHandsFreeBuffer(), null);
      },
      cancelAutoSend: cancel,
      resetHandsFree() {
        cancel();
        speakerCounts.current = new Map();
        primarySpeaker.current = -1;
      },
      acceptsTranscript(text, kind) {
        const verdict = echoVerdict(text, echo.current, latest.current.readTranscript().transcriptText, now());
        if (verdict === 'take') return true;
        if (kind === 'chunk') log(ECHO_LOG_LINES[verdict]);
        return false;
      },
      noteSpokenSend(question) {
        echo.current = { lastSentQuestion: question, lastSendAt: now() };
      },
      forgetSentQuestion() {
        echo.current = { ...echo.current, lastSentQuestion: '' };
      },
      velkQuestion(cleaned, spoken, micTranscript) {
        const first = velkTurns.current === 0;
        velkTurns.current += 1;
        const answer = removeEchoedWords(micTranscript, `${echo.current.lastSentQuestion} ${spoken}`);
        const heard = micTranscript.trim();
        if (answer !== heard) log(`[velk] echo removed: ${heard.length} → ${answer.length} chars`);
        return formatVelkQuestion(cleaned, first ? '' : answer);
      },
      resetVelkTurns() {
        velkTurns.current = 0;
      },
      velkFinalAnswer: (micText, transcript) => removeEchoedWords(micText, `${echo.current.lastSentQuestion} ${transcript}`),
    };
  }, []);

  const { snipActive } = inputs;
  const snipSeen = useRef(snipActive);
  useEffect(() => {
    if (snipSeen.current === snipActive) return;
    snipSeen.current = snipActive;
    api.armAfterSnip();
  }, [api, snipActive]);

  // A timer left at unmount must not send from a window that is gone.
  useEffect(() => api.cancelAutoSend, [api]);

  return api;
}
