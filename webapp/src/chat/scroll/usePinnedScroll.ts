import { useEffect, useLayoutEffect, useRef, type RefObject } from 'react';

// Closer than this to the bottom, scrolling down resumes following.
export const FOLLOW_AGAIN_PX = 30;

export interface PinnedScrollOptions {
  // The spacer after the rows; its parent is the messages area, the
  // scroll container.
  spacer: RefObject<HTMLElement | null>;
  messages: unknown;
  isStreaming: boolean;
  // Grows by one for each turn that asks for its question to be pinned.
  pinRequest: number;
  debugLog: (line: string) => void;
}

const scrollArea = (spacer: RefObject<HTMLElement | null>) => spacer.current?.parentElement ?? null;

const setSpacer = (spacer: HTMLElement | null, px: number) => {
  if (spacer) spacer.style.height = `${px}px`;
};

// While an answer streams its question stays at the top of the view as long
// as both fit; then the view follows the answer's end, unless the user has
// scrolled up.
export function usePinnedScroll({ spacer, messages, isStreaming, pinRequest, debugLog }: PinnedScrollOptions): void {
  const userScrolledUp = useRef(false);
  const pinRequested = useRef(false);
  const pinnedScrollTop = useRef<number | null>(null);
  const seenPinRequest = useRef(pinRequest);
  const wasStreaming = useRef(isStreaming);
  const log = useRef(debugLog);
  useEffect(() => {
    log.current = debugLog;
  });

  useEffect(() => {
    const area = scrollArea(spacer);
    if (!area) return;
    const onWheel = (event: WheelEvent) => {
      if (event.deltaY < 0) {
        userScrolledUp.current = true;
        pinnedScrollTop.current = null;
        setSpacer(spacer.current, 0);
      } else if (event.deltaY > 0 && area.scrollHeight - area.scrollTop - area.clientHeight < FOLLOW_AGAIN_PX) {
        userScrolledUp.current = false;
      }
    };
    area.addEventListener('wheel', onWheel, { passive: true });
    return () => area.removeEventListener('wheel', onWheel);
  }, [spacer]);

  // Before paint: pin the newest question when a turn asked for it.
  useLayoutEffect(() => {
    if (pinRequest !== seenPinRequest.current) {
      seenPinRequest.current = pinRequest;
      userScrolledUp.current = false;
      pinRequested.current = true;
    }
    const area = scrollArea(spacer);
    if (!pinRequested.current || !area) return;
    pinRequested.current = false;
    setSpacer(spacer.current, 0);
    const rows = area.querySelectorAll('[data-msg-role="user"]');
    const row = rows[rows.length - 1];
    if (!row) return;
    const target = area.scrollTop + (row.getBoundingClientRect().top - area.getBoundingClientRect().top);
    const largest = area.scrollHeight - area.clientHeight;
    if (target > largest) {
      const room = target - largest + 1;
      setSpacer(spacer.current, room);
      log.current(`[scroll] added ${Math.round(room)}px spacer to allow pinning`);
    }
    area.scrollTop = target;
    pinnedScrollTop.current = target;
    log.current(`[scroll] pinned question at scrollTop=${Math.round(target)}, scrollHeight=${area.scrollHeight}, clientHeight=${area.clientHeight}`);
  }, [messages, pinRequest, spacer]);

  // After paint: keep the pin while the answer fits, else follow the end.
  useEffect(() => {
    const area = scrollArea(spacer);
    if (!area) return;
    const pinned = pinnedScrollTop.current;
    if (pinned !== null) {
      const spacerHeight = parseFloat(spacer.current?.style.height ?? '') || 0;
      const below = area.scrollHeight - pinned - spacerHeight;
      if (below <= area.clientHeight) {
        area.scrollTop = pinned;
        return;
      }
      log.current(`[scroll] answer overflowed (${Math.round(below)} > ${area.clientHeight}), switching to auto-scroll`);
      pinnedScrollTop.current = null;
      setSpacer(spacer.current, 0);
    }
    if (!userScrolledUp.current) area.scrollTop = area.scrollHeight;
  }, [messages, spacer]);

  // The final re-render of an answer must not move the text being read.
  useLayoutEffect(() => {
    const stopped = wasStreaming.current && !isStreaming;
    wasStreaming.current = isStreaming;
    const area = scrollArea(spacer);
    if (!stopped || !userScrolledUp.current || !area) return;
    const top = area.scrollTop;
    const frame = requestAnimationFrame(() => {
      area.scrollTop = top;
    });
    return () => cancelAnimationFrame(frame);
  }, [isStreaming, spacer]);
}
