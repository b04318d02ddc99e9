import { parseAnswerTrailer } from '../../conversation';

// {serverMs, aiMs, totalMs} of the latest turn, whole milliseconds; a field
// is absent when its marks have not both arrived.
export interface ResponseTiming {
  serverMs?: number;
  aiMs?: number;
  totalMs?: number;
}

// The first line of a screenshot turn's user message, then the text as given.
export function screenshotTurnContent(imageCount: number, text: string): string {
  return `📸 ${imageCount} screenshot${imageCount === 1 ? '' : 's'} captured\n${text}`;
}

// What a screenshot turn asked: its content after the first line break.
export function screenshotTurnText(content: string): string {
  const lineBreak = content.indexOf('\n');
  return lineBreak < 0 ? '' : content.slice(lineBreak + 1);
}

// The request text of a screenshot turn: the suffix goes to the service only.
export function screenshotRequestText(text: string, payloadSuffix?: string): string {
  return payloadSuffix ? `${text}\n\n${payloadSuffix}` : text;
}

// Timing once the provider-start mark has arrived at `providerStartedAt`.
export function providerStartTiming(requestStartedAt: number, providerStartedAt: number): ResponseTiming {
  return { serverMs: Math.round(providerStartedAt - requestStartedAt) };
}

// Timing at the first piece of text; without a provider-start mark (0) only
// the total is known.
export function firstPieceTiming(requestStartedAt: number, providerStartedAt: number, at: number): ResponseTiming {
  const totalMs = Math.round(at - requestStartedAt);
  if (providerStartedAt === 0) return { totalMs };
  return {
    serverMs: Math.round(providerStartedAt - requestStartedAt),
    aiMs: Math.round(at - providerStartedAt),
    totalMs,
  };
}

// Starts of trailer lines. An unfinished last line that may still become one
// is held back while the answer streams, so no part of a trailer ever shows.
const TRAILER_STARTS = ['→ ', '-> ', 'CONDENSED:', '**CONDENSED**:', '**CONDENSED:**'];

function mayBecomeTrailer(line: string): boolean {
  const start = line.trimStart();
  return start !== '' && TRAILER_STARTS.some((marker) => marker.startsWith(start) || start.startsWith(marker));
}

// The part of a streaming answer that is shown: trailer removed, and an
// unfinished line that could open the trailer kept back until it is whole.
export function visibleStreamingAnswer(text: string): string {
  const lineStart = text.lastIndexOf('\n') + 1;
  const shown = mayBecomeTrailer(text.slice(lineStart)) ? text.slice(0, lineStart) : text;
  return parseAnswerTrailer(shown).cleanContent;
}
