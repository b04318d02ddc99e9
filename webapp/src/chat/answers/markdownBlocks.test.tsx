import { render } from '@testing-library/react';
import { renderToStaticMarkup } from 'react-dom/server';
import Markdown from 'react-markdown';
import { fromMarkdown } from 'mdast-util-from-markdown';
import { describe, expect, it, vi } from 'vitest';
import { randomAnswer, randomPieces, seededRandom } from './fixtures/markdownGrammar';
import { visibleStreamingAnswer } from '../conversation/turns';
import { AnswerMarkdown, ParsedTail } from './AnswerMarkdown';
import { IncrementalBlocks } from './markdownBlocks';
import { MARKDOWN_ELEMENTS } from './markdownElements';

vi.mock('mdast-util-from-markdown', async (importOriginal) => {
  const parser = await importOriginal<typeof import('mdast-util-from-markdown')>();
  return { ...parser, fromMarkdown: vi.fn(parser.fromMarkdown) };
});

const whole = (text: string) => renderToStaticMarkup(<Markdown components={MARKDOWN_ELEMENTS}>{text}</Markdown>);
// Complete blocks recur from one prefix to the next; each is rendered once.
const rendered = new Map<string, string>();
const pieces = (blocks: readonly string[]) => blocks.map((block) => {
  if (!rendered.has(block)) rendered.set(block, whole(block));
  return rendered.get(block)!;
});
// What the answer shows: the complete blocks, each alone, and the tail as the
// splitter parsed it.
function streamed(blocks: IncrementalBlocks, complete: readonly string[]): string {
  const tree = blocks.tailTree();
  const parts = pieces(complete);
  if (tree.children.length > 0) parts.push(renderToStaticMarkup(<ParsedTail source="" tree={tree} itemsApart={!blocks.mayDefineReference()} />));
  return parts.join('\n');
}

// Markdown whose blocks are easy to cut in the wrong place.
const TRICKY = [
  { name: 'fenced code with blank lines inside', text: 'Intro\n\n```js\nconst a = 1;\n\n\nconst b = 2;\n```\n\nAfter the code' },
  { name: 'a longer fence holding a shorter one', text: '````\n```\ninner\n\n```\n````\n\ntext\n\n~~~\n\n```\n~~~\nend' },
  { name: 'an unclosed fence at the end', text: 'Before\n\n```python\ndef f():\n\n    return 1\n' },
  { name: 'tight and loose lists, and a new delimiter', text: '- a\n- b\n\n- c\n\nPara\n\n1. one\n2. two\n\n3) three\n\n* x\n+ y' },
  { name: 'headings with and without blank lines', text: '# H1\ntext right after\n## H2\n\nSetext\n===\n\npara\n---\nnext' },
  { name: 'list items with continued paragraphs and code', text: '- item\n\n  continued\n\n  ```\n  code\n\n  more\n  ```\n- next\n\n    indented\n\nend' },
  { name: 'block quotes and lazy lines', text: '> q1\n> q2\n\n> q3\nlazy\n\n---\n> ```\n> x\n\nout' },
  { name: 'raw HTML, also across blank lines', text: '<!-- c\n\nstill -->\n\npara <b>x</b>\n\n<div>\n\nx\n</div>\n\n<pre>\n\n</pre>' },
  { name: 'a reference definition after its use', text: '[link][r] and ![pic][r]\n\ntext\n\n[r]: https://example.com/x' },
  { name: 'definitions in a list item and a quote, one label across lines', text: '- [a] and [b c]\n\n  [a]: /x\n\n> [b\n> c]: /y\n\ntext' },
  { name: '"]:" in code and text, with no definition', text: '```python\ndef top_k(nums: list[int]) -> list[int]:\n```\n\nIf `grid[r][c]:` holds,\nxs[1:]: [r]\n\n- [r]\n' },
  { name: 'indented code after a list item wider than four columns', text: '100. ten\n\n    x\n    y\n\nafter' },
  { name: 'a list after indented code, its first item like an ordered list', text: '    code\n\n- 10. ten\n#1\n- 2. two\n- c\n\n  d\n- e\n\nend' },
  { name: 'indented code between paragraphs', text: 'para\n\n    code\n\n    more code\n\nafter\n    lazy' },
  { name: 'paragraph interrupted by a list and a setext dash', text: 'para\n- item\npara2\n-\n2. not a list\n1. a list' },
  { name: 'thematic breaks against list items', text: '* * *\n* a\n\n***\n- - -\n-\n\ntext' },
  { name: 'inline spans across lines', text: 'a  \nb\\\nc &amp; *em\nph* `co\nde` [l\nk](https://x.org) <https://y.org>' },
  { name: 'a paragraph whose next line starts like a heading, a rule or HTML', text: 'Plan\n#1 priority\nthen\n***bold*** move\nand\n<div class=x>inline</div> too' },
  { name: 'lone carriage returns and CRLF', text: 'one\rtwo\r\rthree\r\n\r\n# four\r- five\r\n\r\n    six\rseven' },
  { name: 'a list that a blank line between early items makes loose', text: '1. a\n2. b\n\n3. c\n4. d\n5. e\n   - f\n\n     g\n6. h\n\nend' },
  { name: 'fences and list items ending in CRLF', text: '```js\r\n  x\r\n```\r\n- a\r\n- b\r\n\r\n- c\r\n~~~\r\r~~~\rend' },
  { name: 'an answer with its trailer', text: '## Answer\n\nSay **this**.\n\n→ Why that?\n-> And then?\nCONDENSED: said this' },
];

describe('incremental Markdown blocks', () => {
  it.each(TRICKY)('$name: every prefix renders as a parse of the whole text', ({ text }) => {
    for (const visible of [(s: string) => s, visibleStreamingAnswer]) {
      const blocks = new IncrementalBlocks();
      for (let end = 0; end <= text.length; end++) {
        const shown = visible(text.slice(0, end));
        const { complete, tail } = blocks.update(shown);
        expect(complete.join('') + tail, `text at ${end}`).toBe(shown);
        expect(streamed(blocks, complete), `rendering at ${JSON.stringify(shown)}`).toBe(whole(shown));
      }
    }
  }, 30_000);

  // Random answers from a grammar of line fragments, streamed in random
  // pieces; MARKDOWN_SEED replays one run, MARKDOWN_RUNS makes it longer.
  it('random answers streamed in random pieces render as a parse of the whole text at every step', () => {
    const seed = Number(process.env.MARKDOWN_SEED ?? Date.now() % 2 ** 31);
    const runs = Number(process.env.MARKDOWN_RUNS ?? 40);
    console.info(`[markdown property] seed ${seed}, ${runs} answers`);
    const random = seededRandom(seed);
    for (let run = 0; run < runs; run++) {
      const text = randomAnswer(random);
      const cuts = randomPieces(random, text.length);
      for (const [view, visible] of [['raw', (t: string) => t], ['shown', visibleStreamingAnswer]] as const) {
        const blocks = new IncrementalBlocks();
        for (const end of cuts) {
          const shown = visible(text.slice(0, end));
          const { complete, tail } = blocks.update(shown);
          const html = streamed(blocks, complete);
          const failure = `seed ${seed}, answer ${run} (${view}) ${JSON.stringify(text)} cut at ${JSON.stringify(cuts)}, ` +
            `wrong at ${end}: ${JSON.stringify(shown)}`;
          expect(complete.join('') + tail, failure).toBe(shown);
          expect(html, failure).toBe(whole(shown));
        }
      }
    }
  }, 60_000);

  // Each text is split from the parse of the one before, as the renderer
  // made it, so a block is split off one piece of text after its end.
  it('keeps complete blocks as they were and splits off the ones the last parse saw completed', () => {
    const blocks = new IncrementalBlocks();
    const steps = [
      { text: '# Title\n\nOne.\n\nTw', complete: [] },
      { text: '# Title\n\nOne.\n\nTwo', complete: ['# Title\n\n'] },
      { text: '# Title\n\nOne.\n\nTwo.\n\n- a\n', complete: ['# Title\n\n'] },
      { text: '# Title\n\nOne.\n\nTwo.\n\n- a\n- b', complete: ['# Title\n\n', 'One.\n\n', 'Two.\n\n'] },
    ];
    let last: readonly string[] | undefined;
    for (const step of steps) {
      const { complete, tail } = blocks.update(step.text);
      blocks.tailTree();
      expect(complete, step.text).toEqual(step.complete);
      expect(complete.join('') + tail).toBe(step.text);
      // The list a row memoises on changes only when a block completes.
      if (complete.length === last?.length) expect(complete).toBe(last);
      last = complete;
    }
  });

  it.each([
    { name: 'a typed signature', text: '## Plan\n\n```python\ndef top_k(nums: list[int], k: int) -> list[int]:\n```\n\nThen' },
    { name: 'slices and indexes in text and code spans', text: 'Loop `for x in xs[1:]:` and\nif grid[r][c]: stop.\n\n- `seen[node]:` marks\n\nThen' },
    { name: 'a link at the start of a line with no "]:" after it', text: 'xs[1:]: [r]\n\n[docs](https://example.com) say\n' },
  ])('an answer with "]:" but no line that may open a definition still splits: $name', ({ text }) => {
    const blocks = new IncrementalBlocks();
    blocks.update(text);
    blocks.tailTree();
    expect(blocks.update(`${text}.`).complete.length).toBeGreaterThan(0);
  });

  it('splits only complete lines, so an unfinished one can still join the block before it', () => {
    const blocks = new IncrementalBlocks();
    blocks.update('Plan\n#');
    blocks.tailTree();
    expect(blocks.update('Plan\n#1 priority\n')).toEqual({ complete: [], tail: 'Plan\n#1 priority\n' });
  });

  it('a block that parses otherwise on its own stays with the block before it', () => {
    const blocks = new IncrementalBlocks();
    const text = '    code\n\n2) two\n\nnext\n';
    blocks.update(text);
    blocks.tailTree();
    const split = blocks.update(`${text}more`);
    expect(split).toEqual({ complete: ['    code\n\n2) two\n\n'], tail: 'next\nmore' });
    expect(streamed(blocks, split.complete)).toBe(whole(`${text}more`));
  });

  it.each([
    { name: 'a text that does not continue the last one', stream: ['# Title\n\nOne.\n\nTw', '# Title\n\nOne.\n\nTwo'], next: 'Other\n\ntext' },
    { name: 'a shorter text whose last line now joins a piece', stream: ['Para\n- a\n', 'Para\n- a\n- b'], next: 'Para\n-' },
    { name: 'a reference definition anywhere', stream: ['# Title\n\nOne.\n\nTw', '# Title\n\nOne.\n\nTwo'], next: '# Title\n\nOne.\n\n[x]: /y' },
  ])('takes the pieces back for $name', ({ stream, next }) => {
    const blocks = new IncrementalBlocks();
    for (const text of stream) {
      blocks.update(text);
      blocks.tailTree();
    }
    expect(blocks.update(`${stream.at(-1)}\n`).complete).not.toEqual([]);
    const split = blocks.update(next);
    expect(split.complete.join('') + split.tail).toBe(next);
    expect(streamed(blocks, split.complete)).toBe(whole(next));
  });

  // While the last block grows, a piece of text costs a parse of at most the
  // item it is in and the one before: an open fence gains its new lines
  // unparsed, and a list keeps its settled items.
  it.each([
    { name: 'a long fenced code block', text: `Here is the code:\n\n\`\`\`js\n${'const a = 1;\n'.repeat(80)}\`\`\`\n` },
    { name: 'a long tight list', text: `Steps:\n\n${Array.from({ length: 80 }, (_, i) => `- step **${i}**\n`).join('')}` },
    { name: 'a long list that turns loose', text: `Steps:\n\n${Array.from({ length: 80 }, (_, i) => `${i + 3}. step\n${i === 60 ? '\n' : ''}`).join('')}` },
  ])('$name is parsed over a stretch that does not grow with it', ({ text }) => {
    const blocks = new IncrementalBlocks();
    const parses = vi.mocked(fromMarkdown);
    let last: readonly string[] = [];
    for (let end = 4; end < text.length + 4; end += 4) {
      parses.mockClear();
      const { complete } = blocks.update(text.slice(0, end));
      blocks.tailTree();
      const parsed = parses.mock.calls.map(([source]) => String(source).length);
      // Once the piece before the block is split off (which checks it).
      if (last.length > 0) {
        expect(parsed.length, `at ${end}`).toBeLessThanOrEqual(1);
        expect(Math.max(0, ...parsed), `at ${end}`).toBeLessThan(60);
      }
      last = complete;
    }
    expect(blocks.update(text).complete[0]).toBe(text.slice(0, text.indexOf('\n\n') + 2));
  }, 30_000);

  it('the answer component renders the tail from the splitter\'s parse', () => {
    const tailTree = vi.spyOn(IncrementalBlocks.prototype, 'tailTree').mockReturnValue(fromMarkdown('*from the splitter*'));
    try {
      const { container } = render(<AnswerMarkdown text="plain text" />);
      expect(container.innerHTML).toContain('<em>from the splitter</em>');
      expect(container.innerHTML).not.toContain('plain text');
    } finally {
      tailTree.mockRestore();
    }
  });

  it('the answer component, fed a growing text, shows what a whole parse shows', () => {
    const text = TRICKY.map((row) => row.text).join('\n\n');
    const { container, rerender } = render(<AnswerMarkdown text="" />);
    for (let end = 0; end <= text.length; end += 29) {
      rerender(<AnswerMarkdown text={text.slice(0, end)} />);
    }
    rerender(<AnswerMarkdown text={text} />);
    // Both through the DOM, which writes void elements its own way.
    const expected = render(<Markdown components={MARKDOWN_ELEMENTS}>{text}</Markdown>).container.innerHTML;
    expect(container.firstElementChild!.innerHTML).toBe(expected);
  }, 30_000);
});
