import { act, fireEvent, render } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { usePinnedScroll } from './usePinnedScroll';

// A messages area with a made-up layout: each row has a top within the
// content, the content a height, and the spacer adds its own height.
interface Row { role: 'user' | 'assistant'; top: number }
interface Layout { rows: Row[]; contentHeight: number; streaming: boolean; pinRequest: number }

const VIEW_HEIGHT = 400;

function MessagesArea({ layout, debugLog }: { layout: Layout; debugLog: (line: string) => void }) {
  const spacer = useRef<HTMLDivElement>(null);
  usePinnedScroll({ spacer, messages: layout, isStreaming: layout.streaming, pinRequest: layout.pinRequest, debugLog });
  return (
    <div data-area="" data-content-height={layout.contentHeight}>
      {layout.rows.map((row, index) => <div key={index} data-msg-role={row.role} data-top={row.top} />)}
      <div ref={spacer} data-scroll-spacer="" />
    </div>
  );
}

let scrollTop = 0;
let debugLog: ReturnType<typeof vi.fn<(line: string) => void>>;

beforeEach(() => {
  scrollTop = 0;
  debugLog = vi.fn<(line: string) => void>();
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const top = this.hasAttribute('data-top') ? Number(this.getAttribute('data-top')) - scrollTop : 0;
    return { top, left: 0, width: 0, height: 0, bottom: top, right: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
  });
});

afterEach(() => vi.restoreAllMocks());

function setup(initial: Layout) {
  const view = render(<MessagesArea layout={initial} debugLog={debugLog} />);
  const area = view.container.querySelector('[data-area]') as HTMLElement;
  const spacer = view.container.querySelector('[data-scroll-spacer]') as HTMLElement;
  const spacerHeight = () => parseFloat(spacer.style.height || '0');
  const maxTop = () => Number(area.dataset.contentHeight) + spacerHeight() - VIEW_HEIGHT;
  Object.defineProperties(area, {
    clientHeight: { get: () => VIEW_HEIGHT },
    scrollHeight: { get: () => Number(area.dataset.contentHeight) + spacerHeight() },
    scrollTop: { get: () => scrollTop, set: (value: number) => { scrollTop = Math.max(0, Math.min(value, Math.max(0, maxTop()))); } },
  });
  const update = (layout: Layout) => view.rerender(<MessagesArea layout={layout} debugLog={debugLog} />);
  const wheel = (deltaY: number) => fireEvent.wheel(area, { deltaY });
  return { update, wheel, spacerHeight };
}

const conversation = (contentHeight: number, extra: Partial<Layout> = {}): Layout => ({
  rows: [{ role: 'user', top: 0 }, { role: 'assistant', top: 60 }, { role: 'user', top: 500 }, { role: 'assistant', top: 560 }],
  contentHeight, streaming: true, pinRequest: 1, ...extra,
});

describe('usePinnedScroll', () => {
  it('pins a short answer\'s question to the top, with the spacer making room', () => {
    const { update, spacerHeight } = setup(conversation(300, { pinRequest: 0, rows: [], streaming: false }));
    update(conversation(620));
    expect(spacerHeight()).toBe(281);
    expect(scrollTop).toBe(500);
    expect(debugLog.mock.calls.map(([line]) => line)).toEqual([
      '[scroll] added 281px spacer to allow pinning',
      '[scroll] pinned question at scrollTop=500, scrollHeight=901, clientHeight=400',
    ]);
    update(conversation(700));
    expect(scrollTop).toBe(500);
  });

  it('follows the end once the answer grows past the view', () => {
    const { update, spacerHeight } = setup(conversation(300, { pinRequest: 0, rows: [], streaming: false }));
    update(conversation(620));
    update(conversation(1000));
    expect(debugLog).toHaveBeenLastCalledWith('[scroll] answer overflowed (500 > 400), switching to auto-scroll');
    expect(spacerHeight()).toBe(0);
    expect(scrollTop).toBe(600);
    update(conversation(1200));
    expect(scrollTop).toBe(800);
  });

  it('stops following when the user scrolls up, and resumes near the bottom', () => {
    const { update, wheel, spacerHeight } = setup(conversation(300, { pinRequest: 0, rows: [], streaming: false }));
    update(conversation(620));
    wheel(-40);
    expect(spacerHeight()).toBe(0);
    scrollTop = 100;
    update(conversation(1200));
    expect(scrollTop).toBe(100);
    scrollTop = 780;
    wheel(40);
    update(conversation(1300));
    expect(scrollTop).toBe(900);
  });

  it('scrolling down far from the bottom does not resume', () => {
    const { update, wheel } = setup(conversation(1200, { pinRequest: 0 }));
    wheel(-40);
    scrollTop = 500;
    wheel(40);
    update(conversation(1300, { pinRequest: 0 }));
    expect(scrollTop).toBe(500);
  });

  it('a turn that asks for no pin is followed at its end', () => {
    const { update } = setup(conversation(300, { pinRequest: 0, rows: [], streaming: false }));
    update(conversation(1000, { pinRequest: 0 }));
    expect(scrollTop).toBe(600);
    expect(debugLog).not.toHaveBeenCalled();
  });

  it('a new pin request clears the scrolled-up state', () => {
    const { update, wheel } = setup(conversation(1200, { pinRequest: 0 }));
    wheel(-40);
    scrollTop = 0;
    update(conversation(1300, { pinRequest: 1, rows: [...conversation(0).rows, { role: 'user', top: 1250 }] }));
    expect(scrollTop).toBe(1250);
  });

  it('keeps the reading position through the final render of an answer', () => {
    vi.useFakeTimers();
    try {
      const { update, wheel } = setup(conversation(1200, { pinRequest: 0 }));
      wheel(-40);
      scrollTop = 300;
      update(conversation(1200, { pinRequest: 0, streaming: false }));
      scrollTop = 0;
      act(() => vi.advanceTimersToNextFrame());
      expect(scrollTop).toBe(300);
    } finally {
      vi.useRealTimers();
    }
  });
});
