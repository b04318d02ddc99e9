// Runs in headless Chromium: streams one answer a piece at a time into the
// answer row and times each commit, for the incremental Markdown and for a
// whole-text parse on every piece.
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import Markdown from 'react-markdown';
import { AnswerRow } from '../../webapp/src/chat/answers/AnswerRow';
import { MARKDOWN_ELEMENTS } from '../../webapp/src/chat/answers/markdownElements';
import { visibleStreamingAnswer } from '../../webapp/src/chat/conversation/turns';

export type Variant = 'incremental' | 'whole';

function Row({ text, variant }: { text: string; variant: Variant }) {
  const body = variant === 'whole'
    ? <div className="ai-markdown"><Markdown components={MARKDOWN_ELEMENTS}>{text}</Markdown></div>
    : undefined;
  return <AnswerRow content={text} fontSize={14} isLast isStreaming waiting={null} timing={null} body={body} />;
}

// Commit time of every piece, in milliseconds.
export function run(pieces: string[], variant: Variant): number[] {
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  const times: number[] = [];
  let text = '';
  for (const piece of pieces) {
    text += piece;
    const shown = visibleStreamingAnswer(text);
    const start = performance.now();
    flushSync(() => root.render(<Row text={shown} variant={variant} />));
    times.push(performance.now() - start);
  }
  root.unmount();
  host.remove();
  return times;
}
