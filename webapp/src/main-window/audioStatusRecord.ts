import type { AudioStatusPayload } from '../shell/events';

// The back end's audio status, plus the window's own resting state.
export type AudioStatusRecord = { status: 'idle'; message?: undefined } | AudioStatusPayload;

export const IDLE_STATUS: AudioStatusRecord = { status: 'idle' };
