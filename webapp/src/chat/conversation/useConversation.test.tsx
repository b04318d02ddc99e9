import { act, renderHook } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useConversation } from './useConversation';

const pending: { resolve: () => void }[] = [];
vi.mock('../../service', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../service')>()),
  // An answer of one piece that arrives when the test says so.
  streamChat: async function* () {
    await new Promise<void>((resolve) => pending.push({ resolve }));
    yield 'answer';
  },
}));

const options = {
  context: { systemPrompt: '', contextFiles: [], jobDescription: '' },
  isVelkInterview: false,
  debugLog: () => {},
};

describe('useConversation', () => {
  afterEach(() => vi.useRealTimers());

  it('under a double mount, two sends in one moment give one request and one queued send', async () => {
    const { result } = renderHook(() => useConversation(options), { wrapper: StrictMode });
    act(() => {
      result.current.sendText('one');
      result.current.sendText('two');
    });
    expect(result.current).toMatchObject({ isStreaming: true, queuedCount: 1 });
    expect(result.current.messages).toEqual([{ role: 'user', content: 'one' }, { role: 'assistant', content: '' }]);
    await act(async () => {
      await vi.waitFor(() => expect(pending).toHaveLength(1));
      pending.shift()!.resolve();
    });
    await vi.waitFor(() => expect(result.current.messages[1]).toEqual({ role: 'assistant', content: 'answer' }));
    await vi.waitFor(() => expect(result.current.messages.at(-2)).toEqual({ role: 'user', content: 'two' }));
    await act(async () => pending.shift()!.resolve());
  });

  it('starts no queued send once the panel has gone', async () => {
    vi.useFakeTimers();
    const { result, unmount } = renderHook(() => useConversation(options), { wrapper: StrictMode });
    act(() => {
      result.current.sendText('one');
      result.current.sendText('two');
    });
    await vi.waitFor(() => expect(pending).toHaveLength(1));
    unmount();
    pending.shift()!.resolve();
    await vi.advanceTimersByTimeAsync(1000);
    expect(pending).toHaveLength(0);
  });
});
