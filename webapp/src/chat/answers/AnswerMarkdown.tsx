import { memo, useRef } from 'react';
import Markdown from 'react-markdown';
import { IncrementalBlocks } from './markdownBlocks';
import { MARKDOWN_ELEMENTS } from './markdownElements';

// One top-level block (or the growing tail) as plain CommonMark.
export const MarkdownBlock = memo(function MarkdownBlock({ source }: { source: string }) {
  return <Markdown components={MARKDOWN_ELEMENTS}>{source}</Markdown>;
});

// An answer as Markdown. Complete blocks are parsed once and memoised; only
// the block still growing is parsed again as text arrives. The line breaks
// between blocks are those a parse of the whole text puts there.
export function AnswerMarkdown({ text }: { text: string }) {
  const blocks = useRef<IncrementalBlocks>(null);
  blocks.current ??= new IncrementalBlocks();
  const { complete, tail } = blocks.current.update(text);
  return (
    <div className="ai-markdown">
      {complete.map((source, i) => (
        <BlockWithBreak key={i} source={source} first={i === 0} />
      ))}
      {tail !== '' && <BlockWithBreak source={tail} first={complete.length === 0} />}
    </div>
  );
}

function BlockWithBreak({ source, first }: { source: string; first: boolean }) {
  return (
    <>
      {first ? null : '\n'}
      <MarkdownBlock source={source} />
    </>
  );
}
