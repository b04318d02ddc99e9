import { Fragment, memo, useRef } from 'react';
import type { Root } from 'mdast';
import Markdown from 'react-markdown';
import type { Processor } from 'unified';
import { IncrementalBlocks } from './markdownBlocks';
import { MARKDOWN_ELEMENTS } from './markdownElements';

// One top-level block as plain CommonMark.
export const MarkdownBlock = memo(function MarkdownBlock({ source }: { source: string }) {
  return <Markdown components={MARKDOWN_ELEMENTS}>{source}</Markdown>;
});

// The renderer takes the tail as the splitter already parsed it, with the
// same parser, so the tail is parsed once per piece of text.
function parsedAs(this: Processor, tree: Root) {
  this.parser = () => tree;
}

export function ParsedTail({ source, tree }: { source: string; tree: Root }) {
  return <Markdown components={MARKDOWN_ELEMENTS} remarkPlugins={[[parsedAs, tree]]}>{source}</Markdown>;
}

// The complete blocks; their list changes only when another block completes,
// so a piece of text that only grows the tail does not visit them at all.
// The line breaks between blocks are those a parse of the whole text puts there.
const CompleteBlocks = memo(function CompleteBlocks({ blocks }: { blocks: readonly string[] }) {
  return blocks.map((source, i) => (
    <Fragment key={i}>
      {i > 0 && '\n'}
      <MarkdownBlock source={source} />
    </Fragment>
  ));
});

// An answer as Markdown. Complete blocks are parsed once and memoised; the
// block still growing is parsed again, once, as text arrives, after the last
// complete block so that it reads as in the whole answer.
export function AnswerMarkdown({ text }: { text: string }) {
  const blocks = useRef<IncrementalBlocks>(null);
  blocks.current ??= new IncrementalBlocks();
  const { complete, tail } = blocks.current.update(text);
  const tree = blocks.current.tailTree();
  return (
    <div className="ai-markdown">
      <CompleteBlocks blocks={complete} />
      {complete.length > 0 && tree.children.length > 0 && '\n'}
      {tree.children.length > 0 && <ParsedTail source={tail} tree={tree} />}
    </div>
  );
}
