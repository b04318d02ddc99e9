// The capture modes in the order the mode list shows them, with the
// back-end session each one runs.
export const CAPTURE_MODES = [
  { id: 'interview', start: 'start_interview_deepgram', stop: 'stop_interview_deepgram', needsMicrophone: false },
  { id: 'hands-free', start: 'start_interview_deepgram', stop: 'stop_interview_deepgram', needsMicrophone: false },
  { id: 'velk-interview', start: 'start_velk_interview_deepgram', stop: 'stop_velk_interview_deepgram', needsMicrophone: true },
] as const;

export type CaptureMode = (typeof CAPTURE_MODES)[number]['id'];
export type CaptureModeRow = (typeof CAPTURE_MODES)[number];

export const DEFAULT_MODE: CaptureMode = 'interview';

export const isVelkMode = (mode: CaptureMode) => mode === 'velk-interview';

export function captureModeRow(mode: CaptureMode): CaptureModeRow {
  return CAPTURE_MODES.find((row) => row.id === mode)!;
}

// Anything but one of the three (absent, empty, the retired "casual", or an
// unknown value) reads as the default, so the record button always works.
export function parseStoredMode(stored: string | null): CaptureMode {
  return CAPTURE_MODES.find((row) => row.id === stored)?.id ?? DEFAULT_MODE;
}
