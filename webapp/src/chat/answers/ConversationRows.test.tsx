import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChatMessage } from '../../conversation';
import type { ResponseTiming } from '../conversation';
import { AnswerMarkdown } from './AnswerMarkdown';
import { ConversationRows, type ConversationRowsProps } from './ConversationRows';

const openUrl = vi.fn((url: string) => Promise.resolve(url && undefined));
vi.mock('../../shell', () => ({ openUrl: (url: string) => openUrl(url) }));

type Fixture = Partial<ConversationRowsProps['conversation']>;

function rows(fixture: Fixture = {}) {
  const conversation: ConversationRowsProps['conversation'] = {
    messages: [{ role: 'user', content: 'Q' }, { role: 'assistant', content: 'A' }],
    isStreaming: false,
    firstTokenSeen: true,
    responseTiming: null,
    modelByIndex: new Map(),
    screenshotsByIndex: new Map(),
    resend: vi.fn(),
    retryWithPro: vi.fn(),
    ...fixture,
  };
  const view = render(<ConversationRows conversation={conversation} fontSize={14} />);
  return { ...view, conversation };
}

const headerOf = (container: HTMLElement) =>
  [...container.querySelectorAll('[data-msg-role="assistant"]')].at(-1)!.firstElementChild!.firstElementChild!;

beforeEach(() => openUrl.mockClear());

describe('answer header line', () => {
  const streaming = { isStreaming: true, firstTokenSeen: false };
  it.each<{ name: string; fixture: Fixture; text: string; tip?: string; glow: boolean }>([
    { name: 'before the provider starts', fixture: { ...streaming, responseTiming: null }, text: 'Connecting...', glow: true },
    { name: 'after the provider-start mark', fixture: { ...streaming, responseTiming: { serverMs: 90 } }, text: 'AI thinking...', glow: true },
    {
      name: 'with the whole timing', fixture: { responseTiming: { serverMs: 300, aiMs: 2000, totalMs: 2300 } },
      text: '2.3s', tip: 'Network+Server: 300ms · AI provider: 2000ms', glow: false,
    },
    { name: 'with a slow server', fixture: { responseTiming: { serverMs: 801, aiMs: 5, totalMs: 806 } }, text: '0.8s📶 slow network', glow: false },
    { name: 'with the total alone', fixture: { responseTiming: { totalMs: 1250 } as ResponseTiming }, text: '1.3s', glow: false },
    {
      name: 'for the analysis answer',
      fixture: { ...streaming, messages: [{ role: 'user', content: '[DEEP INTERVIEW ANALYSIS - PRO MODEL]\n...' }, { role: 'assistant', content: '' }] },
      text: '', glow: false,
    },
  ])('$name', ({ fixture, text, tip, glow }) => {
    const { container } = rows(fixture);
    const header = headerOf(container);
    expect(header.textContent).toBe(text);
    if (tip) expect(header.querySelector('[data-tip]')).toHaveAttribute('data-tip', tip);
    expect(header.parentElement!.classList.contains('ai-thinking-glow')).toBe(glow);
  });

  it('only the last answer has a header and a cursor', () => {
    const messages: ChatMessage[] = [
      { role: 'user', content: 'Q1' }, { role: 'assistant', content: 'A1' },
      { role: 'user', content: 'Q2' }, { role: 'assistant', content: 'A2' },
    ];
    const { container } = rows({ messages, responseTiming: { totalMs: 1000 }, isStreaming: true, firstTokenSeen: true });
    const answers = container.querySelectorAll('[data-msg-role="assistant"]');
    expect([...answers].map((a) => a.firstElementChild!.firstElementChild!.textContent)).toEqual(['', '1.0s']);
    expect([...answers].map((a) => a.querySelector('.answer-cursor')?.hasAttribute('data-streaming') ?? null)).toEqual([null, true]);
  });
});

describe('user rows', () => {
  it.each([
    { name: 'a dual-audio turn shows its question', content: "[candidate's answer to the previous question: I did X]\nInterviewer's question: Why Y?", text: 'Why Y?', italic: false },
    { name: 'the analysis request shows its label', content: '[DEEP INTERVIEW ANALYSIS - PRO MODEL]\nlong prompt', text: '📊 Deep Interview Analysis', italic: true },
    { name: 'plain text keeps its line breaks', content: 'line one\n  line two', text: 'line one\n  line two', italic: false },
  ])('$name', ({ content, text, italic }) => {
    const { container } = rows({ messages: [{ role: 'user', content }] });
    const shown = container.querySelector('[data-msg-role="user"] .whitespace-pre-wrap')!;
    expect(shown.textContent).toBe(text);
    expect(shown.classList.contains('italic')).toBe(italic);
  });

  it.each([
    { name: 'a screenshot turn answered by fast', screenshots: true, answerModel: 'fast', retry: true },
    { name: 'a screenshot turn answered by pro', screenshots: true, answerModel: 'pro', retry: false },
    { name: 'a text turn', screenshots: false, answerModel: 'fast', retry: false },
  ])('retry with Pro for $name: $retry', ({ screenshots, answerModel, retry }) => {
    const { conversation } = rows({
      screenshotsByIndex: new Map(screenshots ? [[0, ['aGVsbG8=']]] : []),
      modelByIndex: new Map([[1, answerModel]]),
    });
    expect(screen.queryByText('retry with Pro') !== null).toBe(retry);
    fireEvent.click(screen.getByText('resend'));
    expect(conversation.resend).toHaveBeenCalledWith(0);
  });

  it('hides its buttons while an answer streams, keeping their space', () => {
    rows({ isStreaming: true, firstTokenSeen: false });
    expect(screen.getByText('resend').parentElement).toHaveClass('invisible');
  });

  it('shows one preview per screenshot, each a button that opens it', () => {
    const onView = vi.fn();
    const conversation = {
      messages: [{ role: 'user' as const, content: '📸 2 screenshots captured\nlook' }],
      isStreaming: false, firstTokenSeen: false, responseTiming: null, modelByIndex: new Map(),
      screenshotsByIndex: new Map([[0, ['AAA', 'BBB']]]), resend: vi.fn(), retryWithPro: vi.fn(),
    };
    render(<ConversationRows conversation={conversation} fontSize={14} onViewScreenshot={onView} />);
    fireEvent.click(screen.getByRole('button', { name: 'View screenshot 2 full size' }));
    expect(onView).toHaveBeenCalledWith(['AAA', 'BBB'], 1);
    expect(screen.getByAltText('Screenshot 1')).toHaveAttribute('src', 'data:image/png;base64,AAA');
  });
});

describe('answer Markdown', () => {
  it.each([
    { name: 'an https link', markdown: '[docs](https://example.com/a?b=1)', label: 'docs', opened: ['https://example.com/a?b=1'] },
    { name: 'an http autolink', markdown: '<http://example.org>', label: 'http://example.org', opened: ['http://example.org'] },
    { name: 'a mail link', markdown: '[mail](mailto:me@example.com)', label: 'mail', opened: [] },
    { name: 'a relative link', markdown: '[here](/settings)', label: 'here', opened: [] },
    { name: 'a script address', markdown: '[x](javascript:alert(1))', label: 'x', opened: [] },
  ])('$name: a click opens only web addresses through the opener and never navigates', ({ markdown, label, opened }) => {
    render(<AnswerMarkdown text={markdown} />);
    const link = screen.getByText(label).closest('a')!;
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(openUrl.mock.calls.map(([url]) => url)).toEqual(opened);
  });

  it.each([
    { name: 'a remote image', markdown: '![résumé chart](https://tracker.example/p.png?cv=secret)', link: true, label: 'résumé chart' },
    { name: 'a relative image', markdown: '![local](img/x.png)', link: false, label: 'local' },
    { name: 'an image without alt text', markdown: '![](https://x.example/y.png)', link: true, label: 'https://x.example/y.png' },
  ])('$name is not loaded: its alt text shows instead', ({ markdown, link, label }) => {
    const { container } = render(<AnswerMarkdown text={markdown} />);
    expect(container.querySelector('img')).toBeNull();
    expect(screen.getByText(label).tagName).toBe(link ? 'A' : 'SPAN');
  });

  it('shows raw HTML as text', () => {
    const { container } = render(<AnswerMarkdown text={'<img src="https://x.example/a.png" onerror="alert(1)"> and <b>bold</b>'} />);
    expect(container.querySelector('img, b')).toBeNull();
    expect(container.textContent).toContain('<b>bold</b>');
  });
});
