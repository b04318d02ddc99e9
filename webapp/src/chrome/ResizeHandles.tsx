import type { CSSProperties } from 'react';

export const RESIZE_EDGE = 5;
const CORNER = RESIZE_EDGE * 2;

// Passive strips: the shell resizes the frameless window natively; they only
// keep presses at the very edge away from the title bar's drag and controls.
export const RESIZE_STRIPS: { name: string; style: CSSProperties }[] = [
  { name: 'n', style: { top: 0, left: CORNER, right: CORNER, height: RESIZE_EDGE, cursor: 'n-resize', zIndex: 9998 } },
  { name: 's', style: { bottom: 0, left: CORNER, right: CORNER, height: RESIZE_EDGE, cursor: 's-resize', zIndex: 9998 } },
  { name: 'e', style: { right: 0, top: CORNER, bottom: CORNER, width: RESIZE_EDGE, cursor: 'e-resize', zIndex: 9998 } },
  { name: 'w', style: { left: 0, top: CORNER, bottom: CORNER, width: RESIZE_EDGE, cursor: 'w-resize', zIndex: 9998 } },
  { name: 'ne', style: { top: 0, right: 0, width: CORNER, height: CORNER, cursor: 'ne-resize', zIndex: 9999 } },
  { name: 'nw', style: { top: 0, left: 0, width: CORNER, height: CORNER, cursor: 'nw-resize', zIndex: 9999 } },
  { name: 'se', style: { bottom: 0, right: 0, width: CORNER, height: CORNER, cursor: 'se-resize', zIndex: 9999 } },
  { name: 'sw', style: { bottom: 0, left: 0, width: CORNER, height: CORNER, cursor: 'sw-resize', zIndex: 9999 } },
];

export function ResizeHandles() {
  return (
    <>
      {RESIZE_STRIPS.map(({ name, style }) => (
        <div key={name} data-resize={name} style={{ position: 'absolute', ...style }} />
      ))}
    </>
  );
}
