import { useEffect, useMemo, useRef } from 'react';
import { getHandsFreeBuffer } from '../service/storedContext';
import { ECHO_LOG_LINES, echoVerdict, removeEchoedWords } from './echo';
import {
  LOW_CONFIDENCE_LIMIT, computeHandsFreeBuffer, countSpeaker, lowConfidenceLogLine, speechFinalLogLine,
} from './timing';

export type CaptureMode = 'interview' | 'hands-free' | 'velk-interview';

export interface SpeechFinalRecord {
  confidence: number;
  speaker: number;
}

// The main window's live values (its references, not a render's copy).
export interface HandsFreeView {
  mode: CaptureMode;
  isRecording: boolean;
  snipActive: boolean;
  transcriptText: string;
  interimText: string;
  // The last spoken send: its text as spoken, and when (null before any).
  lastSentQuestion: string;
  lastSendAt: number | null;
}

export interface HandsFreeInputs {
  read: () => HandsFreeView;
  // The automatic send: the main window's send with `auto` set.
  sendAuto: () => void;
  debugLog: (line: string) => void;
  now?: () => number;
}

export interface HandsFree {
  // The echo gate: false drops a system-audio text before it is taken.
  admit: (kind: 'chunk' | 'interim', text: string) => boolean;
  removeEchoedWords: (micText: string, reference: string) => string;
  // After a final chunk was appended: the speaker went on.
  onChunk: () => void;
  onSpeechFinal: (record: SpeechFinalRecord) => void;
  onUtteranceEnd: () => void;
  onSpeechStarted: () => void;
  onSnipChange: (active: boolean) => void;
  // Before a send by hand.
  cancelPending: () => void;
  // At start, stop and on an audio error: no pending send, no speakers.
  reset: () => void;
}

const blank = ({ transcriptText, interimText }: HandsFreeView) => `${transcriptText} ${interimText}`.trim() === '';

// Hands-free sending (one pending automatic send at most) and the echo gate.
// A timer re-reads the recording flag, the mode and snip mode when it fires,
// since any of them may have changed meanwhile.
export function useHandsFree(inputs: HandsFreeInputs): HandsFree {
  const latest = useRef(inputs);
  useEffect(() => {
    latest.current = inputs;
  });
  const timer = useRef<number | null>(null);
  const speakerCounts = useRef(new Map<number, number>());
  const primarySpeaker = useRef(-1);

  const handsFree = useMemo<HandsFree>(() => {
    const view = () => latest.current.read();
    const active = () => view().mode === 'hands-free';
    const log = (line: string) => latest.current.debugLog(line);
    const cancel = () => {
      if (timer.current !== null) window.clearTimeout(timer.current);
      timer.current = null;
    };
    const arm = (ms: number, expiredLine: string | null) => {
      cancel();
      timer.current = window.setTimeout(() => {
        timer.current = null;
        const { isRecording, mode, snipActive } = view();
        if (!isRecording || mode !== 'hands-free' || snipActive) return;
        if (expiredLine) log(expiredLine);
        latest.current.sendAuto();
      }, ms);
    };
    const cancelWith = (line: string) => {
      if (!active() || timer.current === null) return;
      log(line);
      cancel();
    };

    return {
      admit(kind, text) {
        const { lastSentQuestion, lastSendAt, transcriptText } = view();
        const verdict = echoVerdict(text, { lastSentQuestion, lastSendAt }, transcriptText, (latest.current.now ?? Date.now)());
        if (verdict === 'take') return true;
        if (kind === 'chunk') log(ECHO_LOG_LINES[verdict]);
        return false;
      },
      removeEchoedWords,
      onChunk: () => cancelWith('[HANDS-FREE] New chunk → cancelled pending auto-send (speaker resumed)'),
      onSpeechFinal({ confidence, speaker }) {
        const now = view();
        if (now.mode !== 'hands-free' || !now.isRecording) return;
        if (confidence < LOW_CONFIDENCE_LIMIT) {
          log(lowConfidenceLogLine(confidence));
          return;
        }
        if (speaker >= 0) primarySpeaker.current = countSpeaker(speakerCounts.current, speaker);
        const text = `${now.transcriptText} ${now.interimText}`.trim();
        const decision = computeHandsFreeBuffer({
          base: getHandsFreeBuffer(), text, confidence, speaker, primarySpeaker: primarySpeaker.current,
        });
        cancel();
        log(speechFinalLogLine(decision, confidence, speaker));
        arm(decision.buffer, '[HANDS-FREE] Buffer expired → auto-send');
      },
      onUtteranceEnd() {
        const now = view();
        if (now.mode !== 'hands-free' || !now.isRecording || timer.current !== null) return;
        const base = getHandsFreeBuffer();
        log(`[HANDS-FREE] UtteranceEnd fallback → ${base}ms buffer`);
        arm(base, '[HANDS-FREE] UtteranceEnd buffer expired → auto-send');
      },
      onSpeechStarted: () => cancelWith('[HANDS-FREE] SpeechStarted → cancelled pending auto-send'),
      onSnipChange(snipping) {
        const now = view();
        if (now.mode !== 'hands-free' || !now.isRecording) return;
        if (snipping) cancel();
        else if (timer.current === null && !blank(now)) arm(getHandsFreeBuffer(), null);
      },
      cancelPending: cancel,
      reset() {
        cancel();
        speakerCounts.current = new Map();
        primarySpeaker.current = -1;
      },
    };
  }, []);

  // A timer left at unmount must not send from a window that is gone.
  useEffect(() => handsFree.cancelPending, [handsFree]);

  return handsFree;
}
