export interface Point { x: number; y: number }
export interface Rect { left: number; top: number; width: number; height: number }

// A selection narrower or lower than this is a click, not a snip.
export const MIN_SNIP_SIZE = 10;
// Room the size label needs under the box before it moves inside.
export const LABEL_ROOM = 28;

// A pointer position in CSS pixels, clamped to the viewport and rounded.
export function clampToViewport(clientX: number, clientY: number, width: number, height: number): Point {
  return {
    x: Math.round(Math.min(Math.max(clientX, 0), width)),
    y: Math.round(Math.min(Math.max(clientY, 0), height)),
  };
}

export function selectionRect(start: Point, end: Point): Rect {
  return {
    left: Math.min(start.x, end.x),
    top: Math.min(start.y, end.y),
    width: Math.abs(end.x - start.x),
    height: Math.abs(end.y - start.y),
  };
}

export function isTooSmall(rect: Rect): boolean {
  return rect.width < MIN_SNIP_SIZE || rect.height < MIN_SNIP_SIZE;
}

export function sizeLabel(rect: Rect): string {
  return `${rect.width} × ${rect.height}`;
}

export function labelGoesInside(rect: Rect, viewportHeight: number): boolean {
  return rect.top + rect.height + LABEL_ROOM >= viewportHeight;
}
