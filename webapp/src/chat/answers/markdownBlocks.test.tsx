import { render } from '@testing-library/react';
import { renderToStaticMarkup } from 'react-dom/server';
import Markdown from 'react-markdown';
import { describe, expect, it } from 'vitest';
import { randomAnswer, randomPieces, seededRandom } from './fixtures/markdownGrammar';
import { visibleStreamingAnswer } from '../conversation/turns';
import { AnswerMarkdown } from './AnswerMarkdown';
import { IncrementalBlocks, splitTopLevelBlocks } from './markdownBlocks';
import { MARKDOWN_ELEMENTS } from './markdownElements';

const whole = (text: string) => renderToStaticMarkup(<Markdown components={MARKDOWN_ELEMENTS}>{text}</Markdown>);
// Complete blocks recur from one prefix to the next; each is rendered once.
const rendered = new Map<string, string>();
const pieces = (blocks: readonly string[]) => blocks.map((block) => {
  if (!rendered.has(block)) rendered.set(block, whole(block));
  return rendered.get(block)!;
});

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
  { name: 'indented code between paragraphs', text: 'para\n\n    code\n\n    more code\n\nafter\n    lazy' },
  { name: 'paragraph interrupted by a list and a setext dash', text: 'para\n- item\npara2\n-\n2. not a list\n1. a list' },
  { name: 'thematic breaks against list items', text: '* * *\n* a\n\n***\n- - -\n-\n\ntext' },
  { name: 'inline spans across lines', text: 'a  \nb\\\nc &amp; *em\nph* `co\nde` [l\nk](https://x.org) <https://y.org>' },
  { name: 'a paragraph whose next line starts like a heading, a rule or HTML', text: 'Plan\n#1 priority\nthen\n***bold*** move\nand\n<div class=x>inline</div> too' },
  { name: 'lone carriage returns and CRLF', text: 'one\rtwo\r\rthree\r\n\r\n# four\r- five\r\n\r\n    six\rseven' },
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
        const parts = pieces(tail === '' ? complete : [...complete, tail]);
        expect(parts.join('\n'), `rendering at ${JSON.stringify(shown)}`).toBe(whole(shown));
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
          const streamed = pieces(tail === '' ? complete : [...complete, tail]).join('\n');
          const failure = `seed ${seed}, answer ${run} (${view}) ${JSON.stringify(text)} cut at ${JSON.stringify(cuts)}, ` +
            `wrong at ${end}: ${JSON.stringify(shown)}`;
          expect(complete.join('') + tail, failure).toBe(shown);
          expect(streamed, failure).toBe(whole(shown));
        }
      }
    }
  }, 30_000);

  it('keeps complete blocks as they were and parses only what follows them', () => {
    const blocks = new IncrementalBlocks();
    const first = blocks.update('# Title\n\nOne.\n\nTw');
    // "Tw" may still become something that joins "One." (a setext underline).
    expect(first).toEqual({ complete: ['# Title\n\n'], tail: 'One.\n\nTw' });
    const second = blocks.update('# Title\n\nOne.\n\nTwo.\n\n- a\n');
    expect(second.complete.slice(0, 1)).toEqual(first.complete);
    expect(second).toEqual({ complete: ['# Title\n\n', 'One.\n\n', 'Two.\n\n'], tail: '- a\n' });
  });

  it('splits only complete lines, so an unfinished one can still join the block before it', () => {
    const blocks = new IncrementalBlocks();
    expect(blocks.update('Plan\n#')).toEqual({ complete: [], tail: 'Plan\n#' });
    expect(blocks.update('Plan\n#1 priority\n')).toEqual({ complete: [], tail: 'Plan\n#1 priority\n' });
  });

  it('a block that parses otherwise on its own stays with the block before it', () => {
    const text = '    code\n\n2) two\n\nnext\n';
    expect(splitTopLevelBlocks(text)).toEqual({ complete: ['    code\n\n2) two\n\n'], tailStart: 18 });
    expect(pieces([text]).join('')).toBe(whole(text));
  });

  it.each([
    { name: 'a text that does not continue the last one', next: 'Other\n\ntext' },
    { name: 'a reference definition anywhere', next: '# Title\n\nOne.\n\n[x]: /y' },
  ])('starts over for $name', ({ next }) => {
    const blocks = new IncrementalBlocks();
    blocks.update('# Title\n\nOne.\n\nTwo');
    const split = blocks.update(next);
    expect(split.complete.join('') + split.tail).toBe(next);
    expect(pieces([...split.complete, split.tail]).join('\n')).toBe(whole(next));
  });

  it('a single block is all tail', () => {
    expect(splitTopLevelBlocks('just one\nparagraph')).toEqual({ complete: [], tailStart: 0 });
  });

  it('the answer component, fed a growing text, shows what a whole parse shows', () => {
    const text = TRICKY.map((row) => row.text).join('\n\n');
    const { container, rerender } = render(<AnswerMarkdown text="" />);
    for (let end = 0; end <= text.length; end += 29) {
      rerender(<AnswerMarkdown text={text.slice(0, end)} />);
    }
    rerender(<AnswerMarkdown text={text} />);
    expect(container.firstElementChild!.innerHTML).toBe(whole(text));
  }, 30_000);
});
