import type { AudioPermissionStatus } from '../shell/commands';

// Appends a transcript piece, adding one space unless one is already there.
export function joinTranscript(text: string, piece: string): string {
  if (text === '' || /[ \n]$/.test(text) || piece.startsWith(' ')) return text + piece;
  return `${text} ${piece}`;
}

export function formatClock(seconds: number): string {
  const minutes = Math.floor(seconds / 60);
  return `${String(minutes).padStart(2, '0')}:${String(seconds % 60).padStart(2, '0')}`;
}

export interface PermissionDiagnosis { pane: 'sound' | 'microphone'; summary: string; message: string }

// First match wins.
const DIAGNOSES: { applies: (p: AudioPermissionStatus, needsMicrophone: boolean) => boolean; diagnosis: PermissionDiagnosis }[] = [
  {
    applies: (p) => !p.screen_recording,
    diagnosis: {
      pane: 'sound',
      summary: 'No working audio output device',
      message: 'System audio capture needs a working output device - pick speakers or headphones in the Sound settings that just opened, then click Start again.',
    },
  },
  {
    applies: (p, needsMicrophone) => needsMicrophone && p.mic === 'denied',
    diagnosis: {
      pane: 'microphone',
      summary: 'Microphone access is turned off',
      message: 'Microphone access is off - turn on "Microphone access" and "Let desktop apps access your microphone" in the Settings window that just opened, then click Start again.',
    },
  },
  {
    applies: (p, needsMicrophone) => needsMicrophone && p.mic !== 'authorized',
    diagnosis: {
      pane: 'sound',
      summary: 'No microphone found',
      message: 'No microphone found - connect one or choose an input device in the Sound settings that just opened, then click Start again.',
    },
  },
];

export function diagnosePermissions(permissions: AudioPermissionStatus, needsMicrophone: boolean): PermissionDiagnosis | null {
  return DIAGNOSES.find((row) => row.applies(permissions, needsMicrophone))?.diagnosis ?? null;
}
