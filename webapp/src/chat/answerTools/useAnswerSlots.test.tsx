import { act, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ChatMessage } from '../../conversation';
import type { ReportExport } from '../../report';
import { ConversationRows } from '../answers';
import { useAnswerSlots, type AnswerSlotsOptions } from './useAnswerSlots';

const ANALYSIS = '[DEEP INTERVIEW ANALYSIS - PRO MODEL]\nrest';
const LONG = `**Strengths:** ${'x'.repeat(100)}`;

function Rows(props: Omit<AnswerSlotsOptions, 'setAnswerCollapsed'> & { setAnswerCollapsed?: AnswerSlotsOptions['setAnswerCollapsed'] }) {
  const answerSlots = useAnswerSlots({ setAnswerCollapsed: () => {}, ...props });
  const conversation = {
    messages: props.messages, isStreaming: props.isStreaming, firstTokenSeen: true, responseTiming: null,
    modelByIndex: new Map(), screenshotsByIndex: new Map(), resend: () => {}, retryWithPro: () => {},
  };
  return <div><ConversationRows conversation={conversation} fontSize={13} answerSlots={answerSlots} /></div>;
}

const messages: ChatMessage[] = [
  { role: 'user', content: 'q1' }, { role: 'assistant', content: LONG },
  { role: 'user', content: ANALYSIS }, { role: 'assistant', content: '## Score\n8/10' },
  { role: 'user', content: 'q3' }, { role: 'assistant', content: 'last answer' },
];

function setup(overrides: Partial<Parameters<typeof Rows>[0]> = {}) {
  const exportReport = vi.fn<(text: string) => Promise<ReportExport>>();
  const copyText = vi.fn(async () => {});
  const setAnswerCollapsed = vi.fn();
  const props = { messages, isStreaming: false, collapsedAnswers: new Set([1]), exportReport, copyText, setAnswerCollapsed, ...overrides };
  const view = render(<Rows {...props} />);
  const answers = () => [...view.container.querySelectorAll('[data-msg-role=assistant]')] as HTMLElement[];
  const button = (row: number, tip: string) => answers()[row].querySelector(`button[data-tip="${tip}"]`) as HTMLButtonElement | null;
  return { ...view, props, answers, button, exportReport, copyText, setAnswerCollapsed };
}

afterEach(() => vi.useRealTimers());

describe('answer rows: collapse, copy and the report', () => {
  it('a collapsed answer shows its first 80 characters of source; show more opens it', () => {
    const { answers, setAnswerCollapsed } = setup();
    const preview = answers()[0].querySelector('button.w-full')!;
    expect(preview.textContent).toBe(`${LONG.slice(0, 80)}… show more`);
    fireEvent.click(preview);
    expect(setAnswerCollapsed).toHaveBeenCalledWith(1, false);
  });

  it('an open older answer offers show less; the last answer is never collapsed', () => {
    const { answers, setAnswerCollapsed } = setup({ collapsedAnswers: new Set([1, 5]) });
    fireEvent.click([...answers()[1].querySelectorAll('button')].find((b) => b.textContent === '▲ show less')!);
    expect(setAnswerCollapsed).toHaveBeenCalledWith(3, true);
    expect(answers()[2]).toHaveTextContent('last answer');
    expect(answers()[2].textContent).not.toContain('show less');
  });

  it.each([
    { name: 'the analysis answer', row: 1, report: true },
    { name: 'an ordinary answer', row: 2, report: false },
  ])('$name: copy, and the report only after an analysis request', ({ row, report }) => {
    const { button, copyText } = setup();
    expect(button(row, 'Download analysis report') !== null).toBe(report);
    fireEvent.click(button(row, 'Copy response')!);
    expect(copyText).toHaveBeenCalledWith(row === 1 ? '## Score\n8/10' : 'last answer');
  });

  it('an analysis that broke off offers no report, only the copy', () => {
    const { button } = setup({ incompleteAnswers: new Set([3]) });
    expect(button(1, 'Download analysis report')).toBeNull();
    expect(button(1, 'Copy response')).not.toBeNull();
  });

  it('no actions while an answer streams', () => {
    const { answers } = setup({ isStreaming: true });
    expect(answers().some((row) => row.querySelector('[data-tip="Copy response"]'))).toBe(false);
  });

  it.each<{ outcome: ReportExport; tip: string }>([
    { outcome: { kind: 'downloaded', file: 'interview-analysis-1 (1).html' }, tip: '✓ Report saved to Downloads as interview-analysis-1 (1).html' },
    { outcome: { kind: 'opened', path: '/tmp/interview-analysis-1.html' }, tip: '✓ Report opened' },
    { outcome: { kind: 'failed', reason: 'No space left' }, tip: 'Report not saved: No space left' },
  ])('the report button tells what happened: $outcome.kind', async ({ outcome, tip }) => {
    vi.useFakeTimers();
    const { answers, exportReport } = setup();
    let finish: (value: ReportExport) => void = () => {};
    exportReport.mockReturnValue(new Promise((resolve) => { finish = resolve; }));
    const reportButton = () => answers()[1].querySelector('[data-report-outcome], button[data-tip]') as HTMLElement;
    fireEvent.click(answers()[1].querySelector('[data-tip="Download analysis report"]')!);
    expect(exportReport).toHaveBeenCalledWith('## Score\n8/10');
    expect(reportButton()).toHaveAttribute('data-tip', 'Saving report…');
    expect(reportButton().querySelector('[aria-label="Report saved"]')).toBeNull();
    await act(async () => finish(outcome));
    expect(reportButton().querySelector('[aria-label="Report saved"]') !== null).toBe(outcome.kind !== 'failed');
    expect(reportButton()).toHaveAttribute('data-tip', tip);
    expect(reportButton()).toHaveAttribute('data-report-outcome', outcome.kind);
    await act(async () => vi.advanceTimersByTime(2500));
    expect(reportButton()).toHaveAttribute('data-tip', 'Download analysis report');
  });
});
