import { act, fireEvent, render } from '@testing-library/react';
import { useSyncExternalStore, useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { formatVelkQuestion } from '../../conversation';
import { ConversationStore, type ConversationDeps } from '../conversation/conversationStore';
import { AnalysisCard } from './AnalysisCard';
import { useInterviewAnalysis } from './useInterviewAnalysis';

// Answer streams fed by hand: each request gets a channel of pieces.
function channel() {
  const pending: { piece?: string; error?: unknown; end?: boolean }[] = [];
  let wake = () => {};
  const put = (item: (typeof pending)[number]) => {
    pending.push(item);
    wake();
  };
  async function* read() {
    while (true) {
      while (pending.length === 0) await new Promise<void>((resolve) => { wake = resolve; });
      const item = pending.shift()!;
      if (item.error) throw item.error;
      if (item.end) return;
      yield item.piece!;
    }
  }
  return { read, send: (piece: string) => put({ piece }), end: () => put({ end: true }), fail: (error: unknown) => put({ error }) };
}

function setup() {
  const requests: { model: string; args: unknown[]; stream: ReturnType<typeof channel> }[] = [];
  const deps: ConversationDeps = {
    streamChat: ((model: string, ...args: unknown[]) => {
      const stream = channel();
      requests.push({ model, args, stream });
      return stream.read();
    }) as ConversationDeps['streamChat'],
    streamChatWithImages: (() => { throw new Error('no images here'); }) as ConversationDeps['streamChatWithImages'],
    now: () => 0,
    requestFrame: (callback) => { callback(); return 1; },
    cancelFrame: () => {},
    setTimer: (callback, ms) => setTimeout(callback, ms),
    clearTimer: (handle) => clearTimeout(handle),
  };
  const store = new ConversationStore({
    context: { systemPrompt: 'sys', contextFiles: [], jobDescription: 'jd' }, isVelkInterview: true, debugLog: () => {},
  }, deps);
  type Mode = { isRecording: boolean; isVelkInterview: boolean; velkFinalAnswer: string; startCount: number };
  const initial: Mode = { isRecording: false, isVelkInterview: true, velkFinalAnswer: '', startCount: 0 };
  let setMode: (mode: Mode) => void = () => {};

  function Panel() {
    const state = useSyncExternalStore(store.subscribe, store.getState);
    const [mode, setModeState] = useState(initial);
    setMode = setModeState;
    const analysis = useInterviewAnalysis({
      ...mode, messages: state.messages, isStreaming: state.isStreaming, clearCount: state.clearCount, runPanelTurn: store.runPanelTurn,
    });
    return (
      <div data-running={analysis.analysisRunning}>
        {analysis.analysisOffered && !analysis.analysisRunning && (
          <AnalysisCard canGenerate={!state.isStreaming} onGenerate={analysis.generateInterviewAnalysis} onSkip={analysis.skipAnalysis} />
        )}
      </div>
    );
  }

  const view = render(<Panel />);
  // Recording on is a start that ran unless `ran` is false.
  let startCount = 0;
  const mode = ({ ran = true, ...next }: Partial<Omit<Mode, 'startCount'>> & { ran?: boolean }) => {
    if (next.isRecording && ran) startCount += 1;
    act(() => setMode({ ...initial, ...next, startCount }));
  };
  const card = () => view.container.querySelector('[data-analysis-card]');
  const button = (name: string) => [...view.container.querySelectorAll('button')].find((b) => b.textContent === name)!;
  // One dual-audio question answered in full.
  const ask = async (question: string, previous: string, answer: string) => {
    await act(async () => store.sendMessage(formatVelkQuestion(question, previous)));
    const { stream } = requests[requests.length - 1];
    await act(async () => {
      stream.send(answer);
      stream.end();
    });
  };
  return { store, requests, mode, card, button, ask };
}

afterEach(() => vi.restoreAllMocks());

describe('interview analysis', () => {
  it('is offered after a dual-audio session and runs with the report model', async () => {
    const { store, requests, mode, card, button, ask } = setup();
    await ask('Old question?', '', 'old answer');
    mode({ isRecording: true });
    await ask('Q1?', '', 'Suggested one\n→ follow');
    await ask('Q2?', 'said one', 'Suggested two');
    expect(card()).toBeNull();
    mode({ isRecording: false, velkFinalAnswer: ' said two ' });
    expect(card()).toHaveTextContent('Interview Analysis');
    fireEvent.click(button('Generate Analysis'));
    expect(card()).toBeNull();
    const request = requests[requests.length - 1];
    expect(request.model).toBe('report');
    const [sent, , , , dualAudio] = request.args as [{ content: string }[], ...unknown[]];
    expect(dualAudio).toBe(false);
    expect(sent).toHaveLength(7);
    const turn = sent[6].content;
    expect(turn).toContain('Q1: Q1?\nQ2: Q2?\n');
    expect(turn).toContain('S1 (for Q1): Suggested one\nS2 (for Q2): Suggested two\n');
    expect(turn).toContain('R1 (to Q1): said one\nR2 (to Q2): said two\n');
    expect(turn).not.toContain('Old question');
    await act(async () => request.stream.send('## Score\n8/10\n→ not a follow-up here'));
    expect(store.getState().messages[7].content).toBe('## Score\n8/10');
    await act(async () => request.stream.end());
    const state = store.getState();
    expect(state.messages[7]).toEqual({ role: 'assistant', content: '## Score\n8/10' });
    expect(state.modelByIndex.get(7)).toBe('report');
    expect(state.followUpsByIndex.has(7)).toBe(false);
    expect(state.isStreaming).toBe(false);
  });

  it.each([
    { name: 'an interview session', velk: false, ask: true },
    { name: 'a dual-audio session without questions', velk: true, ask: false },
  ])('is not offered after $name', async ({ velk, ask: withQuestion }) => {
    const { mode, card, ask } = setup();
    mode({ isRecording: true, isVelkInterview: velk });
    if (withQuestion) await ask('Q1?', '', 'A');
    mode({ isRecording: false, isVelkInterview: velk });
    expect(card()).toBeNull();
  });

  it('cannot start while another answer streams, and the card stays', async () => {
    const { store, requests, mode, card, button, ask } = setup();
    mode({ isRecording: true });
    await ask('Q1?', '', 'A1');
    await act(async () => store.sendMessage(formatVelkQuestion('Q2?', 'r1')));
    mode({ isRecording: false });
    expect(button('Generate Analysis')).toBeDisabled();
    fireEvent.click(button('Generate Analysis'));
    await act(async () => { await store.runPanelTurn('direct', 'report'); });
    expect(requests).toHaveLength(2);
    expect(card()).not.toBeNull();
    await act(async () => {
      requests[1].stream.send('A2');
      requests[1].stream.end();
    });
    expect(store.getState().messages.map((m) => m.content)).toEqual([
      formatVelkQuestion('Q1?', ''), 'A1', formatVelkQuestion('Q2?', 'r1'), 'A2',
    ]);
    expect(button('Generate Analysis')).toBeEnabled();
  });

  it('a failed analysis keeps the text that arrived and shows the error', async () => {
    const { store, requests, mode, button, ask } = setup();
    mode({ isRecording: true });
    await ask('Q1?', '', 'A1');
    mode({ isRecording: false });
    fireEvent.click(button('Generate Analysis'));
    const request = requests[requests.length - 1];
    await act(async () => {
      request.stream.send('## Partial');
      request.stream.fail(new Error('boom'));
    });
    const state = store.getState();
    expect(state.messages[3]).toEqual({ role: 'assistant', content: '## Partial' });
    expect(state.chatError).toBeTruthy();
    expect(state.isStreaming).toBe(false);
    expect([...state.incompleteAnswers]).toEqual([3]);
    act(() => store.clearConversation());
    expect(store.getState().incompleteAnswers.size).toBe(0);
  });

  it.each([
    { name: 'Clear all', withdraw: (t: ReturnType<typeof setup>) => act(() => t.store.clearConversation()) },
    { name: 'the start of the next session', withdraw: (t: ReturnType<typeof setup>) => t.mode({ isRecording: true }) },
  ])('$name withdraws the offer', async ({ withdraw }) => {
    const t = setup();
    t.mode({ isRecording: true });
    await t.ask('Q1?', '', 'A1');
    t.mode({ isRecording: false });
    expect(t.card()).not.toBeNull();
    withdraw(t);
    expect(t.card()).toBeNull();
    // Nothing of the earlier session is offered when the next one ends.
    t.mode({ isRecording: true });
    t.mode({ isRecording: false });
    expect(t.card()).toBeNull();
  });

  it('a session started after a Clear all made during its start is offered', async () => {
    const { store, mode, card, ask } = setup();
    await ask('Old question?', '', 'old answer');
    mode({ isRecording: true, ran: false });
    act(() => store.clearConversation());
    mode({ isRecording: true });
    await ask('Q1?', '', 'A1');
    mode({ isRecording: false });
    expect(card()).not.toBeNull();
  });

  it('Skip withdraws the offer, and a start that never ran does not bring it back', async () => {
    const { mode, card, button, ask } = setup();
    mode({ isRecording: true });
    await ask('Q1?', '', 'A1');
    mode({ isRecording: false });
    fireEvent.click(button('Skip'));
    expect(card()).toBeNull();
    mode({ isRecording: true, ran: false });
    mode({ isRecording: false });
    expect(card()).toBeNull();
  });
});
