import { fireEvent, render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { ChatMessage } from '../../conversation';
import { FollowUpChips, type FollowUpChipsProps } from './FollowUpChips';
import { QUESTIONS_TO_ASK_PROMPT } from './followUps';

const MESSAGES: ChatMessage[] = [
  { role: 'user', content: 'q1' }, { role: 'assistant', content: 'a1' },
  { role: 'user', content: 'q2' }, { role: 'assistant', content: 'a2' },
];

function renderChips(props: Partial<FollowUpChipsProps> = {}) {
  const onSend = vi.fn();
  const all: FollowUpChipsProps = {
    messages: MESSAGES, followUpsByIndex: new Map([[1, ['old']], [3, ['First follow-up', 'Second', 'Third']]]),
    isRecording: true, isStreaming: false, isVelkInterview: false, onSend, ...props,
  };
  const view = render(<FollowUpChips {...all} />);
  const chips = () => [...view.container.querySelectorAll('button')].map((chip) => chip.textContent);
  return { ...view, all, onSend, chips };
}

describe('FollowUpChips', () => {
  it.each([
    { name: 'the first two of the last answer', props: {}, want: ['→ First follow-up', '→ Second'] },
    { name: 'the dual-audio chip first', props: { isVelkInterview: true }, want: ['💡 Questions to ask', '→ First follow-up', '→ Second'] },
    { name: 'dual-audio without follow-ups', props: { followUpsByIndex: new Map() as Map<number, string[]>, isVelkInterview: true },
      want: ['💡 Questions to ask'] },
    { name: 'hidden without follow-ups in other modes', props: { followUpsByIndex: new Map([[1, ['old']]]) }, want: [] },
    { name: 'hidden while an answer streams', props: { isStreaming: true, isVelkInterview: true }, want: [] },
    { name: 'hidden while not recording', props: { isRecording: false }, want: [] },
    { name: 'the last answer is the highest assistant index, even before a question',
      props: { messages: [...MESSAGES, { role: 'user', content: 'q3' } as ChatMessage] }, want: ['→ First follow-up', '→ Second'] },
  ])('$name', ({ props, want }) => {
    expect(renderChips(props).chips()).toEqual(want);
  });

  it('sends the chip text as a text turn', () => {
    const { container, onSend } = renderChips({ isVelkInterview: true });
    const [ask, first] = container.querySelectorAll('button');
    fireEvent.click(ask);
    fireEvent.click(first);
    expect(onSend.mock.calls).toEqual([[QUESTIONS_TO_ASK_PROMPT], ['First follow-up']]);
  });

  it('shows the full text above a chip until the mouse leaves or the conversation changes', () => {
    const { container, rerender, all } = renderChips();
    const tooltip = () => container.querySelector('[role=tooltip]');
    const chip = container.querySelector('button')!;
    fireEvent.mouseEnter(chip);
    expect(tooltip()).toHaveTextContent('First follow-up');
    fireEvent.mouseLeave(chip);
    expect(tooltip()).toBeNull();
    fireEvent.mouseEnter(chip);
    rerender(<FollowUpChips {...all} messages={[...MESSAGES, { role: 'user', content: 'q3' }]} />);
    expect(tooltip()).toBeNull();
  });
});
