import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PRO_RETRY_SUFFIX } from '../../conversation';
import { __TIMING_API_START__, NETWORK_ERROR_MSG, NetworkError } from '../../service';
import {
  ConversationStore, QUEUED_SEND_DELAY_MS, type ConversationDeps, type ConversationOptions,
} from './conversationStore';

// One answer stream the test drives by hand.
class ScriptedStream {
  private items: { value?: string; error?: unknown; done?: boolean }[] = [];
  private wake: (() => void) | null = null;
  push(...values: string[]) {
    this.items.push(...values.map((value) => ({ value })));
    this.wake?.();
  }
  end() {
    this.items.push({ done: true });
    this.wake?.();
  }
  fail(error: unknown) {
    this.items.push({ error });
    this.wake?.();
  }
  async *read(): AsyncGenerator<string> {
    for (;;) {
      const next = this.items.shift();
      if (!next) {
        await new Promise<void>((resolve) => { this.wake = resolve; });
        continue;
      }
      if (next.error !== undefined) throw next.error;
      if (next.done) return;
      yield next.value!;
    }
  }
}

interface Request {
  kind: 'text' | 'image';
  model: string;
  args: unknown[];
  stream: ScriptedStream;
}

function setup(overrides: Partial<ConversationOptions> = {}) {
  const requests: Request[] = [];
  const frames = new Map<number, () => void>();
  let nextFrame = 1;
  let clock = 1000;
  const log: string[] = [];
  const open = (kind: Request['kind']) => (model: string, ...args: unknown[]) => {
    const stream = new ScriptedStream();
    requests.push({ kind, model, args, stream });
    return stream.read();
  };
  const deps: ConversationDeps = {
    streamChat: open('text') as ConversationDeps['streamChat'],
    streamChatWithImages: open('image') as ConversationDeps['streamChatWithImages'],
    now: () => clock,
    requestFrame: (callback) => {
      frames.set(nextFrame, callback);
      return nextFrame++;
    },
    cancelFrame: (handle) => frames.delete(handle),
    setTimer: (callback, ms) => setTimeout(callback, ms),
    clearTimer: (handle) => clearTimeout(handle),
  };
  const options: ConversationOptions = {
    context: { systemPrompt: 'be brief', contextFiles: [], jobDescription: 'jd' },
    isVelkInterview: false,
    debugLog: (line) => log.push(line),
    ...overrides,
  };
  const store = new ConversationStore(options, deps);
  const runFrames = () => {
    const pending = [...frames.values()];
    frames.clear();
    pending.forEach((run) => run());
  };
  // Lets the stream loop take what was pushed.
  const settle = () => vi.advanceTimersByTimeAsync(0);
  return {
    store, requests, log, frames, runFrames, settle,
    advanceClock: (ms: number) => { clock += ms; },
    state: () => store.getState(),
    last: () => requests.at(-1)!,
    // Ends the latest stream with `pieces` and lets the store finish the turn.
    answer: async (...pieces: string[]) => {
      requests.at(-1)!.stream.push(...pieces);
      requests.at(-1)!.stream.end();
      await vi.advanceTimersByTimeAsync(0);
    },
  };
}

const contents = (t: ReturnType<typeof setup>) => t.state().messages.map((m) => `${m.role}:${m.content}`);
const firstLine = (text: string) => text.split('\n')[0];

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('send queue', () => {
  it('holds two sends made while an answer streams and releases one per stream end, 100 ms later', async () => {
    const t = setup();
    t.store.sendMessage('first');
    t.store.sendMessage('second');
    t.store.sendImageMessage(['png'], 'third');
    expect(t.state().queuedCount).toBe(2);
    expect(t.requests).toHaveLength(1);

    await t.answer('one');
    expect(t.state().queuedCount).toBe(1);
    await vi.advanceTimersByTimeAsync(QUEUED_SEND_DELAY_MS - 1);
    expect(t.requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.requests.map((r) => r.kind)).toEqual(['text', 'text']);
    expect(contents(t).slice(-2)).toEqual(['user:second', 'assistant:']);

    await vi.advanceTimersByTimeAsync(1000);
    expect(t.requests).toHaveLength(2);
    await t.answer('two');
    await vi.advanceTimersByTimeAsync(QUEUED_SEND_DELAY_MS);
    expect(t.requests.map((r) => r.kind)).toEqual(['text', 'text', 'image']);
    expect(t.state().queuedCount).toBe(0);
    expect(t.log).toContain('[AI] sendMessage QUEUED (streaming): "second"');
  });

  it.each([
    { name: 'right after a stream ends', wait: 0 },
    { name: 'just before the taken send runs', wait: QUEUED_SEND_DELAY_MS - 1 },
  ])('a send $name goes to the back of the queue', async ({ wait }) => {
    const t = setup();
    t.store.sendMessage('A');
    t.store.sendMessage('B');
    t.store.sendMessage('C');
    await t.answer('a');
    await vi.advanceTimersByTimeAsync(wait);
    t.store.sendMessage('D');
    expect(t.requests).toHaveLength(1);
    expect(t.state().queuedCount).toBe(2);
    expect(t.log).toContain('[AI] sendMessage QUEUED (streaming): "D"');

    const asked: string[] = [];
    for (let i = 0; i < 3; i++) {
      await vi.advanceTimersByTimeAsync(QUEUED_SEND_DELAY_MS);
      asked.push(t.state().messages.at(-2)!.content);
      await t.answer('x');
    }
    expect(asked).toEqual(['B', 'C', 'D']);
    expect(t.state().queuedCount).toBe(0);
  });

  it('a taken send cancelled by the view going away runs first when it is back', async () => {
    const t = setup();
    t.store.sendMessage('A');
    t.store.sendMessage('B');
    t.store.sendMessage('C');
    await t.answer('a');
    t.store.detach();
    await vi.advanceTimersByTimeAsync(QUEUED_SEND_DELAY_MS * 2);
    expect([t.requests.length, t.state().queuedCount]).toEqual([1, 2]);
    t.store.attach();
    t.store.sendMessage('D');
    await vi.advanceTimersByTimeAsync(QUEUED_SEND_DELAY_MS);
    expect(t.state().messages.at(-2)!.content).toBe('B');
    expect(t.state().queuedCount).toBe(2);
  });

  it('a queued send runs with the context and mode of the moment it runs', async () => {
    const t = setup();
    t.store.sendMessage('first');
    t.store.sendMessage('second');
    t.store.setOptions({
      context: { systemPrompt: 'later prompt', contextFiles: [], jobDescription: 'later jd' },
      isVelkInterview: true,
      debugLog: () => {},
    });
    t.store.setSelectedModel('pro');
    await t.answer('one');
    await vi.advanceTimersByTimeAsync(QUEUED_SEND_DELAY_MS);
    const [, history, systemPrompt, , jobDescription, velk] = [t.last().model, ...t.last().args];
    expect([t.last().model, systemPrompt, jobDescription, velk]).toEqual(['pro', 'later prompt', 'later jd', true]);
    expect((history as { content: string }[]).map((m) => m.content)).toEqual(['first', 'one', 'second']);
  });

  it('Clear all drops queued sends, including one already taken', async () => {
    const t = setup();
    t.store.sendMessage('A');
    t.store.sendMessage('B');
    t.store.sendMessage('C');
    await t.answer('a');
    t.store.clearConversation();
    await vi.advanceTimersByTimeAsync(QUEUED_SEND_DELAY_MS * 5);
    expect(t.requests).toHaveLength(1);
    expect(t.state()).toMatchObject({ messages: [], queuedCount: 0 });
  });

  it.each([
    ['spaces only', '   '],
    ['empty', ''],
  ])('a text of %s neither sends nor queues', async (_name, text) => {
    const t = setup();
    t.store.sendMessage(text);
    expect(t.requests).toHaveLength(0);
    t.store.sendMessage('streaming');
    t.store.sendMessage(text);
    expect(t.state().queuedCount).toBe(0);
    expect(t.log.filter((l) => l === '[AI] sendMessage SKIPPED (empty)')).toHaveLength(2);
  });

  it('a screenshot turn without images is ignored, also while streaming', () => {
    const t = setup();
    t.store.sendImageMessage([], 'look');
    t.store.sendMessage('q');
    t.store.sendImageMessage([], 'look');
    expect([t.requests.length, t.state().queuedCount]).toEqual([1, 0]);
  });
});

describe('turns', () => {
  it('a text turn collapses every earlier answer, a screenshot turn none', async () => {
    const t = setup();
    t.store.sendMessage('q1');
    await t.answer('a1');
    t.store.sendImageMessage(['png'], 'q2');
    await t.answer('a2');
    expect([...t.state().collapsedAnswers]).toEqual([]);
    const pins = t.state().pinRequest;
    t.store.sendMessage('q3');
    expect([...t.state().collapsedAnswers].sort()).toEqual([1, 3]);
    expect(t.state().pinRequest).toBe(pins + 1);
  });

  it('a screenshot turn shows its count line and the text, and sends the earlier conversation', async () => {
    const t = setup();
    t.store.sendMessage('q1');
    await t.answer('a1');
    t.store.sendImageMessage(['p1', 'p2', 'p3'], 'what is this?');
    expect(t.state().messages[2].content).toBe('📸 3 screenshots captured\nwhat is this?');
    expect(t.state().screenshotsByIndex.get(2)).toEqual(['p1', 'p2', 'p3']);
    expect(t.state().modelByIndex.get(3)).toBe('fast');
    const [images, requestText, , , , earlier] = t.last().args;
    expect([images, requestText]).toEqual([['p1', 'p2', 'p3'], 'what is this?']);
    expect((earlier as unknown[]).length).toBe(2);
  });

  it('retry with Pro repeats the turn with the suffix in the request only', async () => {
    const t = setup();
    t.store.sendImageMessage(['p1'], 'solve it');
    await t.answer('fast answer');
    t.store.retryWithPro(0);
    const repeated = t.state().messages[2];
    expect(repeated.content).toBe('📸 1 screenshot captured\nsolve it');
    expect(t.last().model).toBe('pro');
    expect(t.last().args[1]).toBe(`solve it\n\n${PRO_RETRY_SUFFIX}`);
    expect(t.state().modelByIndex.get(3)).toBe('pro');
  });

  it('resend sends a text turn or a screenshot turn again at the end', async () => {
    const t = setup();
    t.store.sendMessage('text q');
    await t.answer('a');
    t.store.sendImageMessage(['p'], 'image q');
    await t.answer('b');
    t.store.resend(0);
    await t.answer('c');
    t.store.resend(2);
    expect(t.requests.map((r) => r.kind)).toEqual(['text', 'image', 'text', 'image']);
    expect(contents(t).slice(4).map(firstLine)).toEqual(['user:text q', 'assistant:c', 'user:📸 1 screenshot captured', 'assistant:']);
  });
});

describe('streaming', () => {
  it('renders at most once per animation frame and never shows a trailer, not even half-arrived', async () => {
    const t = setup();
    t.store.sendMessage('q');
    let renders = 0;
    t.store.subscribe(() => renders++);
    t.last().stream.push('Hello', ' world', '\n', '→');
    await t.settle();
    renders = 0;
    t.runFrames();
    expect(renders).toBe(1);
    expect(t.state().messages.at(-1)!.content).toBe('Hello world');
    t.last().stream.push(' Why?\n', 'CONDEN');
    await t.settle();
    t.runFrames();
    expect(t.state().messages.at(-1)!.content).toBe('Hello world');
    t.last().stream.push('SED: greeted', '\n');
    t.last().stream.end();
    await t.settle();
    expect(t.frames.size).toBe(0);
    expect(t.state()).toMatchObject({
      messages: [{ role: 'user', content: 'q' }, { role: 'assistant', content: 'Hello world' }],
      followUpsByIndex: new Map([[1, ['Why?']]]),
      condensedByIndex: new Map([[1, 'greeted']]),
      isStreaming: false,
    });
    expect(t.log).toContain('[AI] CONDENSED[1]: "greeted"');
  });

  it.each([
    { name: 'with the provider-start mark', mark: true, want: { serverMs: 120, aiMs: 300, totalMs: 420 } },
    { name: 'without it', mark: false, want: { totalMs: 420 } },
  ])('timing $name', async ({ mark, want }) => {
    const t = setup();
    t.store.sendMessage('q');
    t.advanceClock(120.4);
    if (mark) t.last().stream.push(__TIMING_API_START__);
    await t.settle();
    expect(t.state().firstTokenSeen).toBe(false);
    t.advanceClock(299.8);
    t.last().stream.push('a');
    await t.settle();
    t.advanceClock(50);
    t.last().stream.push('b');
    await t.settle();
    expect(t.state().responseTiming).toEqual(want);
    expect(t.state().firstTokenSeen).toBe(true);
  });

  it.each([
    { name: 'a network failure', error: new NetworkError(new TypeError('Failed to fetch')), text: NETWORK_ERROR_MSG },
    { name: 'an error item', error: new Error('Proxy error 500: upstream'), text: 'Proxy error 500: upstream' },
    { name: 'a thrown non-error', error: 'odd', text: 'Unknown error' },
  ])('$name removes the partial answer, keeps the question and sets chatError', async ({ error, text }) => {
    const t = setup();
    t.store.sendMessage('q1');
    await t.answer('a1');
    t.store.sendMessage('q2');
    t.last().stream.push('partial');
    await t.settle();
    t.runFrames();
    t.last().stream.fail(error);
    await t.settle();
    expect(contents(t)).toEqual(['user:q1', 'assistant:a1', 'user:q2']);
    expect(t.state()).toMatchObject({ chatError: text, isStreaming: false });
    expect([...t.state().collapsedAnswers]).toEqual([1]);
    expect(t.frames.size).toBe(0);
    t.store.sendMessage('q3');
    expect(t.state().chatError).toBeNull();
  });

  it('a failed screenshot turn keeps its user message and previews', async () => {
    const t = setup();
    t.store.sendImageMessage(['p'], 'look');
    t.last().stream.fail(new Error('boom'));
    await t.settle();
    expect(contents(t)).toEqual(['user:📸 1 screenshot captured\nlook']);
    expect(t.state().screenshotsByIndex.get(0)).toEqual(['p']);
  });

  it('a failure releases the next queued send', async () => {
    const t = setup();
    t.store.sendMessage('q1');
    t.store.sendMessage('q2');
    t.last().stream.fail(new Error('boom'));
    await vi.advanceTimersByTimeAsync(QUEUED_SEND_DELAY_MS);
    expect(t.requests).toHaveLength(2);
    expect(contents(t)).toEqual(['user:q1', 'user:q2', 'assistant:']);
  });
});
