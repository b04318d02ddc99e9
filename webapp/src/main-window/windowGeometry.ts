import type { Monitor, PhysicalPosition, PhysicalSize } from '../shell/window';

export const PILL_SIZE = { width: 140, height: 44 };
export const NORMAL_MIN_SIZE = { width: 480, height: 340 };
export const PILL_MIN_SIZE = { width: 1, height: 1 };
export const CLAMP_PERIOD_MS = 500;
export const PILL_HORIZONTAL_MARGIN = 60;
export const ZOOM_REFERENCE_WIDTH = 650;
export const ZOOM_MIN = 0.75;
export const SNIP_OPACITY_LIMIT = 0.18;

// Logical width, height and position of the window before ghost mode.
export interface SavedGeometry { width: number; height: number; x: number; y: number }

export function logicalGeometry(inner: PhysicalSize, outer: PhysicalPosition, scale: number): SavedGeometry {
  return { width: inner.width / scale, height: inner.height / scale, x: outer.x / scale, y: outer.y / scale };
}

// Where the pill must go (logical pixels) to keep 60 px of it on the monitor
// horizontally and all of it vertically; null when it may stay.
export function clampPill(monitor: Monitor, outer: PhysicalPosition, inner: PhysicalSize, scale: number): { x: number; y: number } | null {
  const m = { x: monitor.position.x / scale, y: monitor.position.y / scale, w: monitor.size.width / scale, h: monitor.size.height / scale };
  const x = outer.x / scale;
  const y = outer.y / scale;
  const w = inner.width / scale;
  const h = inner.height / scale;
  const nx = Math.max(m.x - w + PILL_HORIZONTAL_MARGIN, Math.min(x, m.x + m.w - PILL_HORIZONTAL_MARGIN));
  const ny = Math.max(m.y, Math.min(y, m.y + m.h - h));
  return Math.abs(nx - x) > 1 || Math.abs(ny - y) > 1 ? { x: nx, y: ny } : null;
}

// Content zoom from the window's width: 1 at 650 logical px and wider.
export function windowZoom(innerWidthPhysical: number, devicePixelRatio: number): number {
  return Math.max(ZOOM_MIN, Math.min(1, innerWidthPhysical / devicePixelRatio / ZOOM_REFERENCE_WIDTH));
}

export function contentOpacity(opacityPercent: number, snipActive: boolean): number {
  const value = opacityPercent / 100;
  return snipActive ? Math.min(value, SNIP_OPACITY_LIMIT) : value;
}
