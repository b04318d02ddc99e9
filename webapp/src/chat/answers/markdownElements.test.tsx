import { fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createFakeTransport, type FakeTransport } from '../../shell/fake';
import { setTransport } from '../../shell/transport';
import { AnswerMarkdown } from './AnswerMarkdown';

let transport: FakeTransport;
beforeEach(() => {
  transport = createFakeTransport('main', { 'plugin:opener|open_url': () => null });
  setTransport(transport);
});
afterEach(() => setTransport(null));

const opened = () => transport.calls.filter((call) => call.cmd === 'plugin:opener|open_url').map((call) => call.args.url);

describe('links in answers', () => {
  it.each([
    { name: 'a link', text: '[docs](https://example.com/a?q=1)', click: 'docs', want: ['https://example.com/a?q=1'] },
    { name: 'a scheme in capitals', text: '[docs](HTTPS://Example.com/A)', click: 'docs', want: ['https://Example.com/A'] },
    { name: 'an autolink in capitals', text: '<HTTP://example.com/x>', click: 'HTTP://example.com/x', want: ['http://example.com/x'] },
    { name: 'an image of its own', text: '![chart](https://example.com/c.png)', click: 'chart', want: ['https://example.com/c.png'] },
    { name: 'a linked image, once, to the link', text: '[![chart](https://example.com/c.png)](https://example.com/page)',
      click: 'chart', want: ['https://example.com/page'] },
    { name: 'a link that is no web address', text: '[run](javascript:alert(1)) [mail](mailto:a@b.c)', click: 'mail', want: [] },
  ])('$name', async ({ text, click, want }) => {
    const view = render(<AnswerMarkdown text={text} />);
    fireEvent.click(view.getByText(click));
    await Promise.resolve();
    expect(opened()).toEqual(want);
    expect(view.container.querySelectorAll('a a')).toHaveLength(0);
  });
});
