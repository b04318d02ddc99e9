import { useEffect, useState, type MutableRefObject } from 'react';
import { IDLE_STATUS, type AudioStatusRecord } from './audioStatusRecord';

export const IDLE_RETURN_MS = 500;
export const SLOW_CONNECTION_MS = 3000;
export const SNIP_WATCHDOG_MS = 60_000;

interface TimerInputs {
  status: AudioStatusRecord['status'];
  isRecording: boolean;
  snipActive: boolean;
  audioStatusRef: MutableRefObject<AudioStatusRecord>;
  setAudioStatus: (record: AudioStatusRecord) => void;
  setSnipActive: (active: boolean) => void;
}

// The session's timers; each is cancelled as soon as its condition ends.
export function useSessionTimers({ status, isRecording, snipActive, audioStatusRef, setAudioStatus, setSnipActive }: TimerInputs) {
  const [isSlowConnection, setSlowConnection] = useState(false);
  const [recordingSeconds, setRecordingSeconds] = useState(0);

  // Back to idle after recording ends, unless an error is showing then: a
  // late status within the pause is replaced, one after it stays.
  useEffect(() => {
    if (isRecording || audioStatusRef.current.status === 'error') return;
    const timer = setTimeout(() => setAudioStatus(IDLE_STATUS), IDLE_RETURN_MS);
    return () => clearTimeout(timer);
  }, [isRecording, audioStatusRef, setAudioStatus]);

  useEffect(() => {
    setSlowConnection(false);
    if (status !== 'connecting') return;
    const timer = setTimeout(() => setSlowConnection(true), SLOW_CONNECTION_MS);
    return () => clearTimeout(timer);
  }, [status]);

  useEffect(() => {
    if (!isRecording) return;
    setRecordingSeconds(0);
    const interval = setInterval(() => setRecordingSeconds((seconds) => seconds + 1), 1000);
    return () => clearInterval(interval);
  }, [isRecording]);

  useEffect(() => {
    if (!snipActive) return;
    const timer = setTimeout(() => {
      console.warn('[snip] No snip-ended after 60s - restoring opacity');
      setSnipActive(false);
    }, SNIP_WATCHDOG_MS);
    return () => clearTimeout(timer);
  }, [snipActive, setSnipActive]);

  return { isSlowConnection, recordingSeconds };
}
