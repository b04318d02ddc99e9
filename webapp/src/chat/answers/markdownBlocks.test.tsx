import { render } from '@testing-library/react';
import { renderToStaticMarkup } from 'react-dom/server';
import Markdown from 'react-markdown';
import { describe, expect, it } from 'vitest';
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

  it('keeps complete blocks as they were and parses only what follows them', () => {
    const blocks = new IncrementalBlocks();
    const first = blocks.update('# Title\n\nOne.\n\nTw');
    expect(first).toEqual({ complete: ['# Title\n\n', 'One.\n\n'], tail: 'Tw' });
    const second = blocks.update('# Title\n\nOne.\n\nTwo.\n\n- a');
    expect(second.complete.slice(0, 2)).toEqual(first.complete);
    expect(second.tail).toBe('- a');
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
