// Runs in headless Chromium: streams one answer a piece at a time and times
// each piece, either the whole commit of the answer row (its incremental
// Markdown, or a whole-text parse on every piece) or the block splitter's
// whole work. Built once against the current source and once against a baseline.
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import Markdown from 'react-markdown';
import { AnswerRow } from '@webapp/chat/answers/AnswerRow';
import { IncrementalBlocks } from '@webapp/chat/answers/markdownBlocks';
import { MARKDOWN_ELEMENTS } from '@webapp/chat/answers/markdownElements';
import { visibleStreamingAnswer } from '@webapp/chat/conversation/turns';

export type Variant = 'incremental' | 'whole' | 'splitter';

function Row({ text, variant }: { text: string; variant: Variant }) {
  const body = variant === 'whole'
    ? <div className="ai-markdown"><Markdown components={MARKDOWN_ELEMENTS}>{text}</Markdown></div>
    : undefined;
  return <AnswerRow content={text} fontSize={14} isLast isStreaming waiting={null} timing={null} body={body} />;
}

// The time of `timed` for every piece, in milliseconds.
function timePieces(pieces: string[], timed: (shown: string) => void): number[] {
  const times: number[] = [];
  let text = '';
  for (const piece of pieces) {
    text += piece;
    const shown = visibleStreamingAnswer(text);
    const start = performance.now();
    timed(shown);
    times.push(performance.now() - start);
  }
  return times;
}

export function run(pieces: string[], variant: Variant): number[] {
  if (variant === 'splitter') {
    // A splitter that hands the renderer its parse of the tail is timed
    // with that parse, which is part of its work.
    const blocks = new IncrementalBlocks() as IncrementalBlocks & { tailTree?: () => unknown };
    return timePieces(pieces, (shown) => {
      blocks.update(shown);
      blocks.tailTree?.();
    });
  }
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  const times = timePieces(pieces, (shown) => flushSync(() => root.render(<Row text={shown} variant={variant} />)));
  root.unmount();
  host.remove();
  return times;
}
