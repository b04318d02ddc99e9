export type TourPlacement = 'center' | 'below' | 'below-left' | 'below-right';

export interface AnchorBox { top: number; bottom: number; left: number; right: number; width: number; height: number }
export interface Viewport { width: number; height: number }
export interface CardPosition { top: number; left: number }

export const TOUR_CARD_MAX_WIDTH = 340;
export const TOUR_CARD_DEFAULT_HEIGHT = 200;
const GAP = 12;

export function tourCardWidth(viewportWidth: number): number {
  return Math.min(viewportWidth - 24, TOUR_CARD_MAX_WIDTH);
}

// Where the step's card goes beside its anchor: below it unless the room
// above is larger and the card does not fit below; kept inside the window.
export function placeTourCard(anchor: AnchorBox, placement: TourPlacement, viewport: Viewport, cardHeight: number): CardPosition {
  const w = tourCardWidth(viewport.width);
  const h = cardHeight;
  const below = viewport.height - anchor.bottom - GAP;
  const above = anchor.top - GAP;
  let top = below >= h || below >= above ? anchor.bottom + GAP : anchor.top - GAP - h;
  let left: number;
  if (placement === 'below') left = anchor.left + anchor.width / 2 - w / 2;
  else if (placement === 'below-left') left = anchor.right - w;
  else left = anchor.left;
  left = Math.max(8, Math.min(left, viewport.width - w - 8));
  top = Math.max(4, Math.min(top, viewport.height - h - 8));
  return { top, left };
}
