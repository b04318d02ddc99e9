import { fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeTransport, type FakeTransport } from '../../shell/fake';
import { setTransport } from '../../shell/transport';
import { HEADER_DRAG_IGNORE, startWindowDrag } from './startWindowDrag';
import { useFocusKeeper } from './useFocusKeeper';

let transport: FakeTransport;
beforeEach(() => {
  transport = createFakeTransport('main', { 'plugin:window|start_dragging': () => null, focus_main_window: () => null });
  setTransport(transport);
});
afterEach(() => {
  setTransport(null);
  vi.restoreAllMocks();
});

describe('window drag', () => {
  function Header() {
    return (
      <div data-testid="header" onMouseDown={(event) => startWindowDrag(event, HEADER_DRAG_IGNORE)}>
        <span data-testid="title">Velkaro</span>
        <button type="button">Gear</button>
      </div>
    );
  }

  it.each([
    ['the primary button on the row', 'title', 0, 1],
    ['the middle button', 'title', 1, 0],
    ['the secondary button', 'title', 2, 0],
    ['the primary button on a control', 'button', 0, 0],
  ])('%s starts %i drags', (_name, target, button, drags) => {
    const view = render(<Header />);
    const element = target === 'button' ? view.getByRole('button') : view.getByTestId(target);
    fireEvent.mouseDown(element, { button });
    expect(transport.calls.filter((c) => c.cmd === 'plugin:window|start_dragging')).toHaveLength(drags);
  });
});

describe('focus keeper', () => {
  function Panel() {
    useFocusKeeper(false, true);
    return (
      <>
        <input id="chat-input" type="text" />
        <input data-testid="slider" type="range" />
        <button type="button" data-testid="gear">Gear</button>
      </>
    );
  }

  it.each([
    ['takes the focus back from a button', true, 'gear', 'chat-input'],
    ['leaves a range input alone', true, 'slider', 'slider'],
    ['does nothing while another app has the focus', false, 'gear', 'gear'],
  ])('%s', (_name, documentFocused, focusedFirst, focusedAfter) => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(documentFocused);
    vi.spyOn(HTMLElement.prototype, 'getClientRects').mockReturnValue([{}] as unknown as DOMRectList);
    const view = render(<Panel />);
    const first = focusedFirst === 'gear' ? view.getByTestId('gear') : view.getByTestId('slider');
    first.focus();
    fireEvent.focus(window);
    const active = document.activeElement as HTMLElement;
    expect(active.id || active.dataset.testid).toBe(focusedAfter);
  });

  describe('the 1 s try', () => {
    // The keeper's running intervals (other timers of the page do not count).
    let intervals: Set<unknown>;
    const liveIntervals = () => intervals.size;
    beforeEach(() => {
      vi.useFakeTimers();
      vi.spyOn(HTMLElement.prototype, 'getClientRects').mockReturnValue([{}] as unknown as DOMRectList);
      intervals = new Set();
      const setIntervalFake = globalThis.setInterval;
      const clearIntervalFake = globalThis.clearInterval;
      vi.spyOn(globalThis, 'setInterval').mockImplementation(((...args: Parameters<typeof setInterval>) => {
        const id = setIntervalFake(...args);
        intervals.add(id);
        return id;
      }) as typeof setInterval);
      vi.spyOn(globalThis, 'clearInterval').mockImplementation((id) => {
        intervals.delete(id);
        clearIntervalFake(id);
      });
    });
    afterEach(() => vi.useRealTimers());

    it.each([
      ['the field holds the focus', true],
      ['another app has the focus', false],
    ])('wakes nothing while %s', (_name, documentFocused) => {
      vi.spyOn(document, 'hasFocus').mockReturnValue(documentFocused);
      render(<Panel />);
      expect(liveIntervals()).toBe(0);
    });

    it('takes the focus back within 1 s of losing it, then stops', async () => {
      vi.spyOn(document, 'hasFocus').mockReturnValue(true);
      render(<Panel />);
      const field = document.getElementById('chat-input')!;
      expect(document.activeElement).toBe(field);
      field.blur();
      await Promise.resolve();
      expect(document.activeElement).toBe(document.body);
      vi.advanceTimersByTime(1000);
      expect(document.activeElement).toBe(field);
      expect(liveIntervals()).toBe(0);
    });

    it('stops when the window loses the focus', async () => {
      const focused = vi.spyOn(document, 'hasFocus').mockReturnValue(true);
      render(<Panel />);
      document.getElementById('chat-input')!.blur();
      await Promise.resolve();
      expect(liveIntervals()).toBe(1);
      focused.mockReturnValue(false);
      fireEvent.blur(window);
      expect(liveIntervals()).toBe(0);
    });
  });
});
