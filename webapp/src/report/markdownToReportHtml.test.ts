import { describe, expect, it } from 'vitest';
import { markdownToReportHtml } from './markdownToReportHtml';

describe('markdownToReportHtml', () => {
  it.each([
    ['level-3 heading', '### Details', '<h3>Details</h3>'],
    ['level-2 heading keeps an escaped ampersand', '## Q&A', '<h2>Q&amp;A</h2>'],
    ['level-1 and level-4 headings are paragraphs', '# Top\n#### Deep', '<p># Top</p>\n<p>#### Deep</p>'],
    ['script tags are shown as text', '<script>alert(1)</script>', '<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>'],
    ['a rule of four hyphens', '----', '<hr/>'],
    ['spaced hyphens are a list item', '- - -', '<ul><li>- -</li></ul>'],
    ['bold italic', '***Key point***', '<p><strong><em>Key point</em></strong></p>'],
    ['bold label then plain text', '**Strengths:** good', '<p><strong>Strengths:</strong> good</p>'],
    ['italic', 'a *word* here', '<p>a <em>word</em> here</p>'],
    ['emphasis does not cross lines', '*open\nclose*', '<p>*open</p>\n<p>close*</p>'],
    ['inline code', 'use `npm ci` now', '<p>use <code>npm ci</code> now</p>'],
    ['escaped markup inside code', '`a<b>`', '<p><code>a&lt;b&gt;</code></p>'],
    ['quote', '> said it', '<blockquote>said it</blockquote>'],
    ['numbered items become one numbered list', '1. First\n2. Second', '<ol><li>First</li>\n<li>Second</li></ol>'],
    ['bullets then numbers make two lists', '- a\n1. b\n- c', '<ul><li>a</li>\n</ul><ol><li>b</li>\n</ol><ul><li>c</li></ul>'],
    ['text right after a numbered list stays on the end tag line', '1. item\ntext', '<ol><li>item</li>\n</ol>text'],
    ['bullet and dot items', '- one\n• two\n', '<ul><li>one</li>\n<li>two</li>\n</ul>'],
    ['text right after a list stays on the end tag line', '- item\ntext', '<ul><li>item</li>\n</ul>text'],
    ['text after a blank line is a paragraph', '- item\n\ntext', '<ul><li>item</li>\n</ul>\n<p>text</p>'],
    ['lines are trimmed', '   spaced   ', '<p>spaced</p>'],
    ['links and tables stay text', '[a](http://x) | b |', '<p>[a](http://x) | b |</p>'],
    ['asterisk bullets are not lists', '* one', '<p>* one</p>'],
    ['empty text', '', ''],
    ['fenced code is one escaped block, untouched by the line rules', 'Use:\n```python\n  if a < b and **c**:\n- `x`\n\n# 1. y\n```\nafter',
      '<p>Use:</p>\n<pre><code>  if a &lt; b and **c**:\n- `x`\n\n# 1. y</code></pre>\n<p>after</p>'],
    ['an unclosed fence runs to the end', '```\na\n\nb', '<pre><code>a\n\nb</code></pre>'],
    ['a fence closes only on a fence as long, of its own kind', '````\n```\n~~~~\n`````', '<pre><code>```\n~~~~</code></pre>'],
    ['an indented fence takes its indent off the code', '  ~~~\n    deep\n x\n  ~~~', '<pre><code>  deep\nx</code></pre>'],
    ['backticks closed on the same line are inline code', '```a``` b', '<p>``<code>a</code>`` b</p>'],
    ['a list before a fence ends there', '- a\n```\nb\n```', '<ul><li>a</li></ul>\n<pre><code>b</code></pre>'],
  ])('%s', (_name, markdown, want) => {
    expect(markdownToReportHtml(markdown)).toBe(want);
  });
});
