import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { NETWORK_ERROR_MSG } from '../service/errors';
import { verifiedAuthToken } from '../service/session';
import { invokeCommand, type AudioPermissionStatus } from '../shell/commands';
import { debugLog } from '../shell/debugLog';
import { subscribeLatest, type AudioStatusPayload, type EventHandlers, type EventName } from '../shell/events';
import { useAppState, useAppStore } from '../state/AppState';
import { captureModeRow, isVelkMode, type CaptureMode, type CaptureModeRow } from '../state/captureModes';
import { diagnosePermissions, joinTranscript } from '../state/captureText';
import { coalescedRun } from './coalescedRun';
import { useHandsFree } from '../handsFree/useHandsFree';
import { IDLE_STATUS, type AudioStatusRecord } from './audioStatusRecord';
import { useMirror } from './useMirror';
import { useSessionTimers } from './useSessionTimers';
import { CaptureBook, type BookClock } from './captureBook';

export { FINAL_REPORT_WAIT_MS, SESSION_ENDED_MESSAGE } from './captureBook';
export const START_FAILED_PREFIX = 'Could not start audio capture: ';
// Keeps the key press that the shortcut also delivered to the focused
// record button from sending the same question twice.
export const SHORTCUT_GUARD_MS = 500;

const LISTENED: readonly EventName[] = [
  'audio-status', 'transcription-chunk', 'deepgram-interim', 'mic-transcription-chunk', 'mic-interim',
  'speech-final', 'utterance-end', 'speech-started', 'toggle-recording-ui', 'discard-session-ui',
  'start-snip-ui', 'snip-result', 'snip-ended',
];

export type SendOptions = { auto: boolean };

// What a send is made of, read at the moment of the send, and the ways it
// consumes them; the send and discard operations are routed back here for
// the shortcuts and the hands-free timing.
export interface SendSource {
  spokenText(): string;
  micText(): string;
  captures(): readonly string[];
  typedNote(): string;
  // A spoken question went out: it counts, and the transcript starts afresh.
  questionTaken(): void;
  clearSpoken(): void;
  clearMic(): void;
  clearNote(): void;
  clearCaptures(): void;
  // Clear transcript: both transcripts and the question count.
  clearTranscripts(): void;
  route(send: (options: SendOptions) => void, discard: () => void): void;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// The token check has no limit of its own; a start that hangs on it would
// leave the window recording nothing.
export const TOKEN_CHECK_LIMIT_MS = 15_000;

// The window going ends the wait too, so no timer outlives it.
function withinTokenCheckLimit<T>(check: Promise<T>, leaving: AbortSignal): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_resolve, reject) => {
    timer = setTimeout(() => reject(new Error(NETWORK_ERROR_MSG)), TOKEN_CHECK_LIMIT_MS);
  });
  const stopTimer = () => clearTimeout(timer);
  leaving.addEventListener('abort', stopTimer, { once: true });
  return Promise.race([check, limit]).finally(() => {
    stopTimer();
    leaving.removeEventListener('abort', stopTimer);
  });
}

const WINDOW_CLOCK: BookClock = {
  arm: (ms, fire) => setTimeout(fire, ms),
  cancel: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  log: debugLog,
};

// The capture session as the main window sees it: start and stop, the
// audio status, the transcripts, the captures, the shortcuts and snip mode.
// Back-end events are subscribed once and read the references below.
export function useCaptureSession() {
  const store = useAppStore();
  const mode = useAppState((s) => s.settings.mode);
  const isRecording = useAppState((s) => s.isRecording);
  const [book] = useState(() => new CaptureBook(WINDOW_CLOCK));
  const leavingRef = useRef(new AbortController());
  const recordingNow = () => book.recording;
  // The store's flag follows the book's, at once: listeners read either.
  const syncRecording = () => {
    if (store.getState().isRecording !== book.recording) store.setRecording(book.recording);
  };
  const modeNow = () => store.getState().settings.mode;

  const transcriptTextRef = useRef('');
  const interimTextRef = useRef('');
  const [transcript, setTranscript] = useState('');
  const [micTranscript, setMicTranscript, micTranscriptRef] = useMirror('');
  const micInterimRef = useRef('');
  const [micInterimDisplay, setMicInterimDisplay] = useState('');
  const [velkFinalAnswer, setVelkFinalAnswer] = useState('');
  // Grows each time a session of this window has begun streaming.
  const [startCount, setStartCount] = useState(0);
  const [questionCount, setQuestionCount] = useState(0);
  const sendFnRef = useRef<(options: SendOptions) => void>(() => {});
  const discardFnRef = useRef<() => void>(() => {});
  const shortcutActiveRef = useRef(false);
  const [audioStatus, setAudioStatus, audioStatusRef] = useMirror<AudioStatusRecord>(IDLE_STATUS);
  const [permissions, setPermissions] = useState<AudioPermissionStatus | null>(null);
  const [capturedScreenshots, setCapturedScreenshots, capturedScreenshotsRef] = useMirror<readonly string[]>([]);
  const [chatInput, setChatInput, chatInputRef] = useMirror('');
  const [snipActive, setSnipActive] = useMirror(false);
  const [showModeDropdown, setShowModeDropdown] = useState(false);
  const modeDropdownRef = useRef<HTMLDivElement>(null);

  const handsFree = useHandsFree({
    mode, isRecording, snipActive, debugLog,
    readTranscript: () => ({ transcriptText: transcriptTextRef.current, interimText: interimTextRef.current }),
    sendAuto: () => sendFnRef.current({ auto: true }),
  });

  const { isSlowConnection, recordingSeconds } = useSessionTimers({
    status: audioStatus.status, isRecording, snipActive, audioStatusRef, setAudioStatus, setSnipActive,
  });

  const clearSystemTranscript = useCallback(() => {
    transcriptTextRef.current = '';
    interimTextRef.current = '';
    setTranscript('');
  }, []);
  const clearMicTranscript = useCallback(() => {
    setMicTranscript('');
    micInterimRef.current = '';
    setMicInterimDisplay('');
  }, [setMicTranscript]);

  // Background checks (mount, mode change, end of recording, focus): one
  // at a time, since the back end probes the devices on its UI thread.
  const requestPermissionCheck = useMemo(() => coalescedRun(async () => {
    try {
      const result = await invokeCommand('check_audio_permissions');
      setPermissions(result);
      debugLog(`[permissions] mic=${result.mic} screen_recording=${result.screen_recording}`);
    } catch (error) {
      console.error('[permissions] check failed:', error);
    }
  }), []);

  useEffect(() => requestPermissionCheck(), [mode, requestPermissionCheck]);
  useEffect(() => {
    if (!isRecording) requestPermissionCheck();
  }, [isRecording, requestPermissionCheck]);

  useEffect(() => {
    const onFocus = () => {
      if (recordingNow()) return;
      requestPermissionCheck();
      const status = audioStatusRef.current;
      if (status.status === 'error' && /settings/i.test(status.message ?? '')) setAudioStatus(IDLE_STATUS);
    };
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  });

  const stopCommandFailed = (error: unknown) => console.error('[audio] stop after error failed:', error);

  // Pre-flight only: once recording is on, the record button sends instead.
  const preflightRef = useRef(false);
  useEffect(() => {
    // Mounted again after its clean-up, as a strict-mode check does.
    book.windowBack();
    const leaving = new AbortController();
    leavingRef.current = leaving;
    return () => {
      leaving.abort();
      // The window goes at a sign-out, which stops the sessions first: one
      // started while the sign-out was under way would stream on unowned.
      if (book.windowGone()) invokeStop(captureModeRow(modeNow()));
    };
  }, []);
  const invokeStop = (row: CaptureModeRow) => {
    invokeCommand(row.stop).catch((error: unknown) => console.error(error));
  };
  // The session recording now has begun: the one before it gives way.
  const sessionBegan = () => {
    setStartCount((count) => count + 1);
    if (isVelkMode(modeNow())) setVelkFinalAnswer('');
  };

  const start = async () => {
    if (preflightRef.current) return;
    preflightRef.current = true;
    const attempt = book.beginStart();
    let proceed: boolean;
    try {
      proceed = await preflight();
    } finally {
      preflightRef.current = false;
    }
    if (proceed && book.isCurrent(attempt)) await startSession(attempt);
  };

  // The permission check before a start; false when it blocks the start.
  const preflight = async () => {
    try {
      const checked = await invokeCommand('check_audio_permissions');
      setPermissions(checked);
      const diagnosis = diagnosePermissions(checked, isVelkMode(modeNow()));
      if (diagnosis) {
        debugLog(`[permissions] blocked: ${diagnosis.summary}`);
        invokeCommand('open_privacy_settings', { pane: diagnosis.pane }).catch((error: unknown) => console.error(error));
        setAudioStatus({ status: 'error', message: diagnosis.message });
        return false;
      }
    } catch (error) {
      console.error('[permissions] pre-flight check failed:', error);
    }
    return true;
  };

  const startSession = async (attempt: number) => {
    const current = modeNow();
    const velk = isVelkMode(current);
    const row = captureModeRow(current);
    book.recordingOn(velk);
    syncRecording();
    // The error that ended the last session ends with this start, not with
    // this session's first status: a start stopped before it has one would
    // show the old error again.
    if (audioStatusRef.current.status === 'error') setAudioStatus(IDLE_STATUS);
    interimTextRef.current = '';
    if (velk) {
      clearMicTranscript();
      handsFree.resetVelkTurns();
    }
    const extraKeyterms = store.getState().settings.vocabulary;
    handsFree.resetHandsFree();
    try {
      const authToken = await withinTokenCheckLimit(verifiedAuthToken(), leavingRef.current.signal);
      if (!book.wanted(attempt)) return;
      book.startInvoked(attempt);
      await invokeCommand(row.start, { authToken, extraKeyterms });
      const accepted = book.startAccepted(attempt);
      // Started after its stop had gone out: this session has no owner.
      if (accepted.owner === 'none') invokeStop(row);
      if (accepted.owner !== 'window') return;
      // The session before gives way only once this one streams: a start
      // that never streamed leaves its last answer for its analysis.
      if (accepted.began) sessionBegan();
      if (!velk) clearMicTranscript();
    } catch (error) {
      console.error('[audio] start failed:', error);
      if (!book.startFailed(attempt)) return;
      setAudioStatus({ status: 'error', message: START_FAILED_PREFIX + errorText(error) });
      syncRecording();
    }
  };

  const stop = () => {
    const current = modeNow();
    const stopped = book.stop();
    syncRecording();
    handsFree.resetHandsFree();
    setSnipActive(false);
    invokeCommand('end_snip_mode').catch((error: unknown) => console.error(error));
    if (isVelkMode(current) && stopped.began) {
      setVelkFinalAnswer(handsFree.velkFinalAnswer(
        joinTranscript(micTranscriptRef.current, micInterimRef.current),
        joinTranscript(transcriptTextRef.current, interimTextRef.current),
      ));
    }
    clearSystemTranscript();
    clearMicTranscript();
    invokeStop(captureModeRow(current));
  };

  const onToggleRecord = () => {
    if (!recordingNow()) {
      void start();
      return;
    }
    if (shortcutActiveRef.current) {
      debugLog('[DEBUG] handleToggleRecord BLOCKED by shortcutActiveRef');
      return;
    }
    debugLog(isVelkMode(modeNow())
      ? '[DEBUG] handleToggleRecord -> handleSendToAI (velk-interview button click)'
      : '[DEBUG] handleToggleRecord -> handleSendToAI (interview/hands-free button click)');
    sendFnRef.current({ auto: false });
  };

  const shortcutTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(shortcutTimer.current), []);

  const startSnip = () => {
    setSnipActive(true);
    invokeCommand('start_snip_mode').catch((error: unknown) => {
      console.error('[snip] start_snip_mode error:', error);
      setSnipActive(false);
    });
  };

  const captureScreenshot = () => {
    invokeCommand('capture_screenshot').then(
      (image) => setCapturedScreenshots((list) => [...list, image]),
      (error: unknown) => console.error('[code-capture] Error:', error),
    );
  };

  const onAudioStatus = (payload: AudioStatusPayload) => {
    debugLog(`[audio-status] ${payload.status}: ${payload.message ?? ''}`);
    const verdict = book.report(payload, audioStatusRef.current.status === 'error');
    if (verdict.act === 'ignore') {
      debugLog(verdict.line);
      return;
    }
    if (verdict.began) sessionBegan();
    setAudioStatus(verdict.record);
    if (!verdict.ends) return;
    const current = modeNow();
    syncRecording();
    void (async () => {
      for (const command of [captureModeRow(current).stop, 'end_snip_mode'] as const) {
        await invokeCommand(command).catch(stopCommandFailed);
      }
    })();
    clearSystemTranscript();
    handsFree.resetHandsFree();
    setSnipActive(false);
  };

  // Transcript events only count while recording: results read during the
  // close after a stop must not open the next session's first question,
  // also when the next session has been started before that close ended.
  const whileTakingResults = <T>(handler: (payload: T) => void) => (payload: T) => {
    if (book.takesResults) handler(payload);
  };
  const handlers: EventHandlers = {
    'audio-status': onAudioStatus,
    'transcription-chunk': whileTakingResults((text: string) => {
      if (!handsFree.acceptsTranscript(text, 'chunk')) return;
      transcriptTextRef.current = joinTranscript(transcriptTextRef.current, text);
      interimTextRef.current = '';
      setTranscript(transcriptTextRef.current);
      handsFree.handleTranscriptionChunk();
    }),
    'deepgram-interim': whileTakingResults((text: string) => {
      if (!handsFree.acceptsTranscript(text, 'interim')) return;
      interimTextRef.current = text;
      setTranscript(joinTranscript(transcriptTextRef.current, text));
    }),
    'mic-transcription-chunk': whileTakingResults((text: string) => {
      setMicTranscript((previous) => joinTranscript(previous, text));
      micInterimRef.current = '';
      setMicInterimDisplay('');
    }),
    'mic-interim': whileTakingResults((text: string) => {
      micInterimRef.current = text;
      setMicInterimDisplay(text);
    }),
    'speech-final': whileTakingResults(handsFree.handleSpeechFinal),
    'utterance-end': whileTakingResults(handsFree.handleUtteranceEnd),
    'speech-started': whileTakingResults(handsFree.handleSpeechStarted),
    'toggle-recording-ui': () => {
      invokeCommand('focus_main_window').catch((error: unknown) => console.error(error));
      if (recordingNow()) {
        shortcutActiveRef.current = true;
        clearTimeout(shortcutTimer.current);
        shortcutTimer.current = setTimeout(() => {
          shortcutActiveRef.current = false;
        }, SHORTCUT_GUARD_MS);
        debugLog('[DEBUG] toggle-recording-ui -> sendFnRef (interview/hands-free/velk send)');
        handsFree.cancelAutoSend();
        sendFnRef.current({ auto: false });
        return;
      }
      const button = document.getElementById('record-btn');
      if (!button) return;
      debugLog('[DEBUG] toggle-recording-ui -> btn.click() (start/stop)');
      button.click();
      const input = document.getElementById('chat-input');
      if (input instanceof HTMLInputElement && input.type === 'text') input.focus();
      else button.blur();
    },
    'discard-session-ui': () => {
      if (recordingNow()) discardFnRef.current();
    },
    'start-snip-ui': () => {
      if (recordingNow()) startSnip();
    },
    'snip-result': (image) => {
      if (image) setCapturedScreenshots((list) => [...list, image]);
      setSnipActive(false);
    },
    'snip-ended': () => setSnipActive(false),
  };
  const handlersRef = useRef(handlers);
  handlersRef.current = handlers;
  useEffect(() => subscribeLatest(LISTENED, handlersRef), []);

  useEffect(() => {
    if (!showModeDropdown) return;
    const onMouseDown = (event: MouseEvent) => {
      if (!modeDropdownRef.current?.contains(event.target as Node)) setShowModeDropdown(false);
    };
    document.addEventListener('mousedown', onMouseDown);
    return () => document.removeEventListener('mousedown', onMouseDown);
  }, [showModeDropdown]);

  const sendSource: SendSource = {
    spokenText: () => joinTranscript(transcriptTextRef.current, interimTextRef.current),
    micText: () => micTranscriptRef.current,
    captures: () => capturedScreenshotsRef.current,
    typedNote: () => chatInputRef.current,
    questionTaken: () => {
      setQuestionCount((count) => count + 1);
      clearSystemTranscript();
    },
    clearSpoken: clearSystemTranscript,
    clearMic: clearMicTranscript,
    clearNote: () => setChatInput(''),
    clearCaptures: () => setCapturedScreenshots([]),
    clearTranscripts: () => {
      clearSystemTranscript();
      clearMicTranscript();
      setQuestionCount(0);
    },
    route: (send, discard) => {
      sendFnRef.current = send;
      discardFnRef.current = discard;
    },
  };

  return {
    mode, isRecording, startCount, transcript, micTranscript, micInterimDisplay, velkFinalAnswer, questionCount,
    audioStatus, permissions, isSlowConnection, recordingSeconds, capturedScreenshots, chatInput,
    snipActive, showModeDropdown, modeDropdownRef,
    sendSource,
    handsFree,
    onModeChange: (next: CaptureMode) => store.setSetting('mode', next),
    onToggleModeDropdown: () => {
      if (!recordingNow()) setShowModeDropdown((open) => !open);
    },
    onToggleRecord,
    onStopInterview: stop,
    onSnipCapture: startSnip,
    onCodeCapture: captureScreenshot,
    onChatInputChange: setChatInput,
    onCapturedScreenshotRemove: (index: number) => setCapturedScreenshots((list) => list.filter((_, i) => i !== index)),
    onClearCaptures: () => setCapturedScreenshots([]),
  };
}

export type CaptureSession = ReturnType<typeof useCaptureSession>;
