import type { SpeechFinalPayload } from '../shell/events';

// What the hands-free timing and echo suppression attach to: the capture
// session calls these from its event listeners and its start and stop.
export interface HandsFreeAttachment {
  // The echo gate: false drops a system-audio text before it is taken.
  admit(kind: 'chunk' | 'interim', text: string): boolean;
  // The candidate's words without those that repeat `reference`.
  removeEchoedWords(micText: string, reference: string): string;
  onChunk(): void;
  onSpeechFinal(payload: SpeechFinalPayload): void;
  onUtteranceEnd(): void;
  onSpeechStarted(): void;
  onSnipChange(active: boolean): void;
  // Cancels a pending automatic send.
  cancelPending(): void;
  // Cancels a pending send and forgets the speakers (start, stop, error).
  reset(): void;
}

const nothing = () => {};

// Sending by hand only: every text is taken, nothing is timed.
export const MANUAL_SENDING: HandsFreeAttachment = {
  admit: () => true,
  removeEchoedWords: (micText) => micText.trim(),
  onChunk: nothing,
  onSpeechFinal: nothing,
  onUtteranceEnd: nothing,
  onSpeechStarted: nothing,
  onSnipChange: nothing,
  cancelPending: nothing,
  reset: nothing,
};
