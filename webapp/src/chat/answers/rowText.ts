import { ANALYSIS_REQUEST_PREFIX, parseInterviewTurn } from '../../conversation';
import type { ResponseTiming } from '../conversation';

export const ANALYSIS_ROW_TEXT = '📊 Deep Interview Analysis';

// What a user row shows: the analysis request as its label, a dual-audio
// turn as its question alone, anything else as written.
export function userRowText(content: string): { text: string; italic: boolean } {
  if (content.startsWith(ANALYSIS_REQUEST_PREFIX)) return { text: ANALYSIS_ROW_TEXT, italic: true };
  return { text: parseInterviewTurn(content).question ?? content, italic: false };
}

export const isAnalysisRequest = (content: string | undefined) => content?.includes(ANALYSIS_REQUEST_PREFIX) ?? false;

export type WaitingState = 'connecting' | 'thinking';

export const WAITING_TEXT: Record<WaitingState, string> = {
  connecting: 'Connecting...',
  thinking: 'AI thinking...',
};

// The latest answer of a text or screenshot turn waits for its first piece:
// "Connecting..." until the provider-start mark, then "AI thinking...".
export function waitingState(isStreaming: boolean, firstTokenSeen: boolean, timing: ResponseTiming | null): WaitingState | null {
  if (!isStreaming || firstTokenSeen) return null;
  return timing?.serverMs === undefined ? 'connecting' : 'thinking';
}

// A server share above this is marked as a slow network.
export const SLOW_SERVER_MS = 800;

export interface TimingLine {
  seconds: string;
  tip: string | null;
  slow: boolean;
}

export function timingLine(timing: ResponseTiming | null): TimingLine | null {
  if (!timing?.totalMs) return null;
  const { serverMs, aiMs } = timing;
  return {
    seconds: `${(timing.totalMs / 1000).toFixed(1)}s`,
    tip: serverMs && aiMs ? `Network+Server: ${serverMs}ms · AI provider: ${aiMs}ms` : null,
    slow: (serverMs ?? 0) > SLOW_SERVER_MS,
  };
}
