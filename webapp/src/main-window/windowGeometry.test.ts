import { describe, expect, it } from 'vitest';
import { clampPill, contentOpacity, logicalGeometry, windowZoom } from './windowGeometry';

const monitor = (scale: number, x = 0, y = 0) => ({
  name: 'screen', position: { x: x * scale, y: y * scale }, size: { width: 1920 * scale, height: 1080 * scale }, scaleFactor: scale,
});
const pill = (scale: number) => ({ width: 140 * scale, height: 44 * scale });

describe('window zoom follows the logical width', () => {
  it.each([
    [800, 1, 1], [650, 1, 1], [520, 1, 0.8], [487.5, 1, 0.75], [400, 1, 0.75],
    [1040, 2, 0.8], [1600, 2, 1], [780, 1.5, 0.8],
  ])('%d physical px at ratio %d -> %d', (width, ratio, zoom) => {
    expect(windowZoom(width, ratio)).toBeCloseTo(zoom, 10);
  });
});

describe('ghost geometry', () => {
  it.each([1, 1.5, 2])('the saved geometry is logical at scale %d', (scale) => {
    expect(logicalGeometry({ width: 580 * scale, height: 460 * scale }, { x: 300 * scale, y: 120 * scale }, scale))
      .toEqual({ width: 580, height: 460, x: 300, y: 120 });
  });

  // Logical pill positions in, logical target out (null: it stays).
  it.each([
    ['inside', 1, 500, 500, null],
    ['off the left edge', 1, -130, 500, { x: -80, y: 500 }],
    ['off the right edge', 1, 1900, 500, { x: 1860, y: 500 }],
    ['off the bottom', 1, 500, 1070, { x: 500, y: 1036 }],
    ['above the top', 1, 500, -30, { x: 500, y: 0 }],
    ['half a pixel off stays', 1, 500, 1036.5, null],
    ['off the left edge at scale 2', 2, -130, 500, { x: -80, y: 500 }],
    ['off the bottom at scale 2', 2, 500, 1070, { x: 500, y: 1036 }],
    ['inside at scale 2', 2, 500, 500, null],
  ])('%s', (_what, scale, x, y, want) => {
    expect(clampPill(monitor(scale), { x: x * scale, y: y * scale }, pill(scale), scale)).toEqual(want);
  });

  it('clamps to a second monitor at its own origin', () => {
    expect(clampPill(monitor(1, 1920, 0), { x: 1700, y: 100 }, pill(1), 1)).toEqual({ x: 1920 - 140 + 60, y: 100 });
  });
});

describe('content opacity', () => {
  it.each([
    [100, false, 1], [70, false, 0.7], [100, true, 0.18], [70, true, 0.18],
  ])('%s %% with snip %s -> %s', (percent, snip, want) => {
    expect(contentOpacity(percent, snip)).toBeCloseTo(want, 10);
  });
});
