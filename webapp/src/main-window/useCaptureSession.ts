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

export const SESSION_ENDED_MESSAGE = 'Session ended unexpectedly - click Start to reconnect.';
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

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// The token check has no limit of its own; a start that hangs on it would
// leave the window recording nothing.
export const TOKEN_CHECK_LIMIT_MS = 15_000;

function withinTokenCheckLimit<T>(check: Promise<T>): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_resolve, reject) => {
    timer = setTimeout(() => reject(new Error(NETWORK_ERROR_MSG)), TOKEN_CHECK_LIMIT_MS);
  });
  return Promise.race([check, limit]).finally(() => clearTimeout(timer));
}

// The longest a stopped session takes to report its end: a connection
// attempt under way (10 s) and the release of the session after it.
export const SESSION_CLOSE_LIMIT_MS = 15_000;

type Timer = ReturnType<typeof setTimeout>;
const isEndReport = (payload: AudioStatusPayload) => payload.status === 'stopped' || payload.status === 'error';

// The capture session as the main window sees it: start and stop, the
// audio status, the transcripts, the captures, the shortcuts and snip mode.
// Back-end events are subscribed once and read the references below.
export function useCaptureSession() {
  const store = useAppStore();
  const mode = useAppState((s) => s.settings.mode);
  const isRecording = useAppState((s) => s.isRecording);
  const recordingNow = () => store.getState().isRecording;
  const modeNow = () => store.getState().settings.mode;

  const transcriptTextRef = useRef('');
  const interimTextRef = useRef('');
  const [transcript, setTranscript] = useState('');
  const [micTranscript, setMicTranscript, micTranscriptRef] = useMirror('');
  const micInterimRef = useRef('');
  const [micInterimDisplay, setMicInterimDisplay] = useState('');
  const [velkFinalAnswer, setVelkFinalAnswer] = useState('');
  // Grows each time the back end has accepted a start of this window.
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
  // Each start is numbered; a stop, a newer start or the window going away
  // makes the one under way stale, and a stale start starts nothing.
  const attemptRef = useRef(0);
  // Whether the back end runs a session this page started and has not yet
  // reported its end; and the final reports still to come of the sessions
  // this page stopped. Such a report ends the stopped session, not one
  // started after it, and what it reads before it belongs to it as well.
  // A report that never comes is given up after the longest close, or
  // every later session would take nothing and ignore its own end.
  const liveSessionRef = useRef(false);
  const dueReportsRef = useRef<{ dualAudio: boolean; expiry: Timer }[]>([]);
  // The dual-audio session ends from either of its two threads, and both may
  // report it: an error of one can be followed by the other's report.
  const secondReportRef = useRef<Timer | undefined>(undefined);
  // Set once the current start has invoked its start command: before it no
  // session of this start exists, so no end report can be its.
  const startInvokedRef = useRef(false);
  const expectFinalReport = (dualAudio: boolean) => {
    const report = {
      dualAudio,
      expiry: setTimeout(() => {
        dueReportsRef.current = dueReportsRef.current.filter((due) => due !== report);
        debugLog('[audio-status] No final report of a stopped session after 15 s - taking results again');
      }, SESSION_CLOSE_LIMIT_MS),
    };
    dueReportsRef.current.push(report);
  };
  const expectSecondReport = () => {
    clearTimeout(secondReportRef.current);
    secondReportRef.current = setTimeout(() => {
      secondReportRef.current = undefined;
    }, SESSION_CLOSE_LIMIT_MS);
  };
  // Whether an end report is that of a session which has ended already.
  const endsEarlierSession = (payload: AudioStatusPayload) => {
    const due = dueReportsRef.current.shift();
    if (due) {
      clearTimeout(due.expiry);
      if (due.dualAudio && payload.status === 'error') expectSecondReport();
      return true;
    }
    if (secondReportRef.current === undefined) return false;
    clearTimeout(secondReportRef.current);
    secondReportRef.current = undefined;
    return true;
  };
  // `ends`: the stop ends a session that will report its end.
  const sendStop = (row: CaptureModeRow, ends: boolean) => {
    if (ends) expectFinalReport(isVelkMode(row.id));
    invokeCommand(row.stop).catch((error: unknown) => console.error(error));
  };
  useEffect(() => () => {
    attemptRef.current += 1;
    // The window goes at a sign-out, which stops the sessions first: one
    // started while the sign-out was under way would stream on unowned.
    if (liveSessionRef.current) sendStop(captureModeRow(modeNow()), true);
    // No window is left to wait for a report.
    for (const due of dueReportsRef.current) clearTimeout(due.expiry);
    clearTimeout(secondReportRef.current);
  }, []);

  const start = async () => {
    if (preflightRef.current) return;
    preflightRef.current = true;
    const attempt = ++attemptRef.current;
    let proceed: boolean;
    try {
      proceed = await preflight();
    } finally {
      preflightRef.current = false;
    }
    if (proceed && attempt === attemptRef.current) await startSession(attempt);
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
    store.setRecording(true);
    startInvokedRef.current = false;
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
    const wanted = () => attempt === attemptRef.current && recordingNow();
    try {
      const authToken = await withinTokenCheckLimit(verifiedAuthToken());
      if (!wanted()) return;
      startInvokedRef.current = true;
      await invokeCommand(row.start, { authToken, extraKeyterms });
      if (!wanted()) {
        // Started after its stop had gone out: this session has no owner.
        sendStop(row, true);
        return;
      }
      liveSessionRef.current = true;
      // Only now does the session that ended before give way to this one:
      // a start that never ran leaves its last answer for its analysis.
      setStartCount((count) => count + 1);
      if (velk) setVelkFinalAnswer('');
      else clearMicTranscript();
    } catch (error) {
      console.error('[audio] start failed:', error);
      if (!wanted()) return;
      setAudioStatus({ status: 'error', message: START_FAILED_PREFIX + errorText(error) });
      store.setRecording(false);
    }
  };

  const stop = () => {
    const current = modeNow();
    attemptRef.current += 1;
    store.setRecording(false);
    handsFree.resetHandsFree();
    setSnipActive(false);
    invokeCommand('end_snip_mode').catch((error: unknown) => console.error(error));
    if (isVelkMode(current) && liveSessionRef.current) {
      setVelkFinalAnswer(handsFree.velkFinalAnswer(
        joinTranscript(micTranscriptRef.current, micInterimRef.current),
        joinTranscript(transcriptTextRef.current, interimTextRef.current),
      ));
    }
    clearSystemTranscript();
    clearMicTranscript();
    sendStop(captureModeRow(current), liveSessionRef.current);
    liveSessionRef.current = false;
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
    if (isEndReport(payload)) {
      if (endsEarlierSession(payload)) {
        if (recordingNow()) {
          debugLog('[audio-status] Ignoring the end of a session stopped before this start');
          return;
        }
      } else if (recordingNow() && !startInvokedRef.current) {
        debugLog('[audio-status] Ignoring an end reported before this start invoked its session');
        return;
      } else {
        liveSessionRef.current = false;
      }
    }
    if (payload.status === 'stopped' && audioStatusRef.current.status === 'error') {
      debugLog('[audio-status] Ignoring stopped/idle - error still active');
      return;
    }
    const record: AudioStatusPayload = payload.status === 'stopped' && recordingNow()
      ? { status: 'error', message: SESSION_ENDED_MESSAGE }
      : payload;
    setAudioStatus(record);
    if (record.status !== 'error' || !recordingNow()) return;
    const current = modeNow();
    store.setRecording(false);
    if (payload.status === 'error' && isVelkMode(current)) expectSecondReport();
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
    if (recordingNow() && dueReportsRef.current.length === 0) handler(payload);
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

  return {
    mode, isRecording, startCount, transcript, micTranscript, micInterimDisplay, velkFinalAnswer, questionCount,
    audioStatus, permissions, isSlowConnection, recordingSeconds, capturedScreenshots, chatInput,
    snipActive, showModeDropdown, modeDropdownRef,
    interimText: interimTextRef.current,
    // Live values for the send composition and the hands-free timing.
    refs: {
      transcriptText: transcriptTextRef, interimText: interimTextRef, micTranscript: micTranscriptRef,
      capturedScreenshots: capturedScreenshotsRef, chatInput: chatInputRef, sendFn: sendFnRef, discardFn: discardFnRef,
    },
    handsFree,
    setTranscript, setQuestionCount, setCapturedScreenshots, clearSystemTranscript, clearMicTranscript,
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
