import { useCallback, useEffect, useRef, type MouseEvent, type PointerEvent } from 'react';
import { emit, invoke, listen } from '../shell';
import {
  clampToViewport, isTooSmall, labelGoesInside, selectionRect, sizeLabel, type Point, type Rect,
} from './snipGeometry';
import './snipper.css';

interface DragState {
  start: Point | null;
  dragging: boolean;
  captured: { element: Element; pointerId: number } | null;
}

function cancelSnip(): void {
  invoke('end_snip_mode').catch((error) => console.error('[snipper] end_snip_mode failed:', error));
}

function pointOf(event: { clientX: number; clientY: number }): Point {
  return clampToViewport(event.clientX, event.clientY, window.innerWidth, window.innerHeight);
}

// The snip window's page: drag a rectangle, and the back end grabs it.
// The box, crosshair and label are moved by writing their styles on each
// pointer event, without re-rendering.
export default function SnipperOverlay() {
  const drag = useRef<DragState>({ start: null, dragging: false, captured: null });
  const crossV = useRef<HTMLDivElement>(null);
  const crossH = useRef<HTMLDivElement>(null);
  const selection = useRef<HTMLDivElement>(null);
  const dimensions = useRef<HTMLDivElement>(null);
  const hint = useRef<HTMLDivElement>(null);

  const placeSelection = useCallback((rect: Rect) => {
    const box = selection.current!;
    box.style.left = `${rect.left}px`;
    box.style.top = `${rect.top}px`;
    box.style.width = `${rect.width}px`;
    box.style.height = `${rect.height}px`;
  }, []);

  const resetSnipOverlay = useCallback(() => {
    const state = drag.current;
    state.dragging = false;
    state.start = null;
    if (state.captured) {
      try {
        state.captured.element.releasePointerCapture(state.captured.pointerId);
      } catch {
        // Already released (the pointer went away): nothing to undo.
      }
      state.captured = null;
    }
    const box = selection.current!;
    box.style.display = 'none';
    box.style.width = '0px';
    box.style.height = '0px';
    dimensions.current!.textContent = '';
    dimensions.current!.classList.remove('is-inside');
    hint.current!.style.display = '';
    crossV.current!.style.display = 'none';
    crossH.current!.style.display = 'none';
  }, []);

  const cancelAndReset = useCallback(() => {
    resetSnipOverlay();
    cancelSnip();
  }, [resetSnipOverlay]);

  useEffect(() => {
    let active = true;
    let unlisten: (() => void) | null = null;
    listen('snip-shown', () => resetSnipOverlay()).then((off) => {
      if (active) unlisten = off;
      else off();
    });
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      cancelAndReset();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => {
      active = false;
      unlisten?.();
      window.removeEventListener('keydown', onKeyDown);
    };
  }, [resetSnipOverlay, cancelAndReset]);

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    if (event.button !== 0) {
      // The context menu event that follows a right press cancels.
      if (event.button !== 2) cancelAndReset();
      return;
    }
    const state = drag.current;
    const element = event.currentTarget;
    try {
      element.setPointerCapture(event.pointerId);
      state.captured = { element, pointerId: event.pointerId };
    } catch {
      state.captured = null;
    }
    state.start = pointOf(event);
    state.dragging = true;
    placeSelection({ left: state.start.x, top: state.start.y, width: 0, height: 0 });
    selection.current!.style.display = 'block';
  };

  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const point = pointOf(event);
    crossV.current!.style.display = 'block';
    crossV.current!.style.left = `${point.x}px`;
    crossH.current!.style.display = 'block';
    crossH.current!.style.top = `${point.y}px`;
    const { dragging, start } = drag.current;
    if (!dragging || !start) return;
    const rect = selectionRect(start, point);
    placeSelection(rect);
    dimensions.current!.textContent = sizeLabel(rect);
    dimensions.current!.classList.toggle('is-inside', labelGoesInside(rect, window.innerHeight));
  };

  const finishSnip = async (event: PointerEvent<HTMLDivElement>) => {
    const state = drag.current;
    if (!state.dragging || !state.start) return;
    state.dragging = false;
    const rect = selectionRect(state.start, pointOf(event));
    selection.current!.style.display = 'none';
    try {
      if (isTooSmall(rect)) {
        cancelSnip();
        return;
      }
      const image = await invoke<string>('capture_region', { x: rect.left, y: rect.top, w: rect.width, h: rect.height });
      await emit('snip-result', image);
    } catch (error) {
      console.error('[snipper] capture_region error:', error);
      cancelSnip();
    } finally {
      resetSnipOverlay();
    }
  };

  const onContextMenu = (event: MouseEvent<HTMLDivElement>) => {
    event.preventDefault();
    cancelAndReset();
  };

  return (
    <div
      data-view="snipper"
      className="snipper-overlay"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={finishSnip}
      onContextMenu={onContextMenu}
    >
      <div ref={crossV} className="snipper-crosshair-v" style={{ display: 'none' }} />
      <div ref={crossH} className="snipper-crosshair-h" style={{ display: 'none' }} />
      <div ref={selection} className="snipper-selection" style={{ display: 'none', width: 0, height: 0 }}>
        <div ref={dimensions} className="snipper-dimensions" />
      </div>
      <div ref={hint} className="snipper-hint">
        <span className="snipper-hint-badge">
          <span className="snipper-hint-dot" />
          Snip mode
        </span>
        Drag to select · click, right-click or <kbd>Esc</kbd> to cancel
      </div>
    </div>
  );
}
