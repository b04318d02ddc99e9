import type { MouseEvent } from 'react';
import { getCurrentWindow } from '../../shell/window';

// Starts moving the window with the mouse. The shell always starts a
// primary-button move, so other buttons never start one.
export function startWindowDrag(event: MouseEvent, ignoreInside: string): void {
  if (event.button !== 0) return;
  if ((event.target as Element).closest(ignoreInside)) return;
  event.preventDefault();
  getCurrentWindow().startDragging().catch((error: unknown) => console.error('[drag] start failed:', error));
}

export const HEADER_DRAG_IGNORE = 'button, select, input';
export const MESSAGES_DRAG_IGNORE = 'button, input, textarea, a';
