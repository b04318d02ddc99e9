import { describe, expect, it } from 'vitest';
import { placeTourCard, tourCardWidth, type TourPlacement } from './tourPlacement';

const box = (left: number, top: number, width: number, height: number) =>
  ({ left, top, width, height, right: left + width, bottom: top + height });

describe('placeTourCard', () => {
  // anchor, placement, viewport, card height -> top, left
  it.each<[string, ReturnType<typeof box>, TourPlacement, number, number, number, { top: number; left: number }]>([
    ['centred below', box(200, 40, 100, 30), 'below', 600, 500, 200, { top: 82, left: 80 }],
    ['below-left aligns the right edges', box(400, 10, 40, 20), 'below-left', 600, 500, 200, { top: 42, left: 100 }],
    ['below-right aligns the left edges', box(100, 10, 40, 20), 'below-right', 600, 500, 200, { top: 42, left: 100 }],
    ['below-left pulled back to 8 px on a narrow window', box(200, 10, 40, 20), 'below-left', 380, 500, 200, { top: 42, left: 8 }],
    ['centred below clamped at the right', box(560, 40, 30, 30), 'below', 600, 500, 200, { top: 82, left: 252 }],
    ['above when more room above and no fit below', box(100, 400, 40, 30), 'below-right', 600, 500, 200, { top: 188, left: 100 }],
    ['below when it fits even with more room above', box(100, 250, 40, 30), 'below-right', 600, 500, 200, { top: 292, left: 100 }],
    ['below when neither fits but below has as much room', box(100, 140, 40, 20), 'below-right', 600, 300, 200, { top: 92, left: 100 }],
    ['top clamped to 4', box(100, 120, 40, 30), 'below-right', 600, 240, 200, { top: 4, left: 100 }],
  ])('%s', (_what, anchor, placement, width, height, cardHeight, want) => {
    expect(placeTourCard(anchor, placement, { width, height }, cardHeight)).toEqual(want);
  });

  it.each([[800, 340], [364, 340], [300, 276]])('a window %d px wide takes a card %d px wide', (width, want) => {
    expect(tourCardWidth(width)).toBe(want);
  });
});
