import { Fragment, memo, useRef } from 'react';
import type { Root as HtmlRoot } from 'hast';
import type { List, ListItem, Root } from 'mdast';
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

// Only the item of a one-item list.
function itemOnly() {
  return (tree: HtmlRoot) => {
    const list = tree.children[0];
    if (list?.type === 'element') tree.children = list.children.filter((child) => child.type === 'element');
  };
}

// One list item as it renders in a list of that looseness.
const ListItemBlock = memo(function ListItemBlock({ item, loose }: { item: ListItem; loose: boolean }) {
  const tree: Root = { type: 'root', children: [{ type: 'list', spread: loose, children: [item] }] };
  return <Markdown components={MARKDOWN_ELEMENTS} remarkPlugins={[[parsedAs, tree]]} rehypePlugins={[itemOnly]}>{''}</Markdown>;
});

function listItems(items: readonly ListItem[], loose: boolean, first = 0) {
  return items.map((item, i) => (
    <Fragment key={first + i}>
      <ListItemBlock item={item} loose={loose} />
      {'\n'}
    </Fragment>
  ));
}

// The items that the splitter keeps as they were are the same objects, so
// checking them is a comparison per item, not a render.
const SettledItems = memo(
  function SettledItems({ items, loose }: { items: readonly ListItem[]; loose: boolean }) {
    return listItems(items, loose);
  },
  (a, b) => a.loose === b.loose && a.items.length === b.items.length && a.items.every((item, i) => item === b.items[i]),
);

const itemLoose = (item: ListItem) => item.spread ?? item.children.length > 1;

// A growing list, item by item: an item renders again only when it changes
// or when the list's looseness does.
function ListTail({ list }: { list: List }) {
  const loose = Boolean(list.spread) || list.children.some(itemLoose);
  const Tag = list.ordered ? 'ol' : 'ul';
  const start = list.ordered && typeof list.start === 'number' && list.start !== 1 ? list.start : undefined;
  const settled = Math.max(0, list.children.length - 2);
  return (
    <Tag start={start}>
      {'\n'}
      <SettledItems items={list.children.slice(0, settled)} loose={loose} />
      {listItems(list.children.slice(settled), loose, settled)}
    </Tag>
  );
}

// A list that starts the tail is drawn item by item, unless a reference may
// be defined in one item and used in another.
export function ParsedTail({ source, tree, itemsApart }: { source: string; tree: Root; itemsApart: boolean }) {
  const [first, ...after] = tree.children;
  if (!itemsApart || first?.type !== 'list') return <Markdown components={MARKDOWN_ELEMENTS} remarkPlugins={[[parsedAs, tree]]}>{source}</Markdown>;
  return (
    <>
      <ListTail list={first} />
      {after.length > 0 && '\n'}
      {after.length > 0 && <ParsedTail source={source} tree={{ type: 'root', children: after }} itemsApart={false} />}
    </>
  );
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
      {tree.children.length > 0 && <ParsedTail source={tail} tree={tree} itemsApart={!blocks.current.mayDefineReference()} />}
    </div>
  );
}
