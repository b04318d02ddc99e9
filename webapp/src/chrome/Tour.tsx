import { useEffect, useRef, useState } from 'react';
import { TOUR_CARD_DEFAULT_HEIGHT, placeTourCard, tourCardWidth, type CardPosition } from './tourPlacement';
import { TOUR_STEPS } from './tourSteps';

export const TOUR_COMPLETED_KEY = 'onboarding-tour-completed';
const OPEN_DELAY_MS = 800;
const PLACE_DELAY_MS = 150;

function tourDone(): boolean {
  try {
    return Boolean(localStorage.getItem(TOUR_COMPLETED_KEY));
  } catch {
    return false;
  }
}

function markTourDone(): void {
  try {
    localStorage.setItem(TOUR_COMPLETED_KEY, 'true');
  } catch {
    // Without storage the tour simply comes back next time.
  }
}

// Page pixels per pixel of the tour's layer: the main window scales its root with its width.
function rootScale(): number {
  const root = document.documentElement;
  return root.offsetWidth ? root.getBoundingClientRect().width / root.offsetWidth : 1;
}

// The tour's own coordinates: the window and a box, in the layer's pixels.
function layerViewport() {
  const scale = rootScale();
  return { width: window.innerWidth / scale, height: window.innerHeight / scale };
}

function layerBox(element: HTMLElement) {
  const scale = rootScale();
  const r = element.getBoundingClientRect();
  return { top: r.top / scale, bottom: r.bottom / scale, left: r.left / scale, right: r.right / scale, width: r.width / scale, height: r.height / scale };
}

// A shown anchor, or null when it is missing, not rendered or empty.
function anchorElement(id: string): HTMLElement | null {
  const element = document.getElementById(id);
  if (!element || !element.offsetParent) return null;
  const box = element.getBoundingClientRect();
  return box.width === 0 && box.height === 0 ? null : element;
}

// The first-run walk through the window. It waits while the window is not
// ready (ghost mode), keeping its step, so its card never covers the pill.
export function OnboardingTour({ ready }: { ready: boolean }) {
  const [stepIndex, setStepIndex] = useState(0);
  const [tourOpen, setTourOpen] = useState(false);
  const [cardPosition, setCardPosition] = useState<CardPosition | null>(null);
  const card = useRef<HTMLDivElement>(null);
  const step = TOUR_STEPS[stepIndex];
  const shown = tourOpen && ready;

  useEffect(() => {
    if (!ready || tourDone()) return;
    const timer = setTimeout(() => setTourOpen(true), OPEN_DELAY_MS);
    return () => clearTimeout(timer);
  }, [ready]);

  useEffect(() => {
    if (!shown) return;
    if (!step.anchorId || step.placement === 'center') {
      setCardPosition(null);
      return;
    }
    const anchorId = step.anchorId;
    const timer = setTimeout(() => {
      const anchor = anchorElement(anchorId);
      if (!anchor) {
        setCardPosition(null);
        return;
      }
      const height = card.current?.offsetHeight || TOUR_CARD_DEFAULT_HEIGHT;
      setCardPosition(placeTourCard(layerBox(anchor), step.placement, layerViewport(), height));
    }, PLACE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [shown, step]);

  if (!shown) return null;
  const finish = () => {
    markTourDone();
    setTourOpen(false);
  };
  const last = stepIndex === TOUR_STEPS.length - 1;
  const advanceTour = () => (last ? finish() : setStepIndex(stepIndex + 1));
  const ringAnchor = cardPosition && step.anchorId ? anchorElement(step.anchorId) : null;
  const ring = ringAnchor ? layerBox(ringAnchor) : null;
  const viewport = layerViewport();
  const width = tourCardWidth(viewport.width);
  const place = cardPosition
    ? { top: cardPosition.top, left: cardPosition.left }
    : { top: '50%', left: '50%', transform: 'translate(-50%, -50%)' };
  return (
    <div data-testid="tour" className="pointer-events-none fixed inset-0 z-[10000] bg-black/65">
      {ring && (
        <div data-testid="tour-ring" className="pointer-events-none fixed rounded-lg border-2"
          style={{
            top: ring.top - 4, left: ring.left - 4, width: ring.width + 8, height: ring.height + 8,
            borderColor: 'rgba(139, 92, 246, 0.6)',
            boxShadow: '0 0 0 9999px rgba(0, 0, 0, 0.55), 0 0 20px rgba(139, 92, 246, 0.3)',
          }} />
      )}
      <div key={stepIndex} ref={card} role="dialog" aria-label={step.title}
        className="pointer-events-auto fixed flex flex-col overflow-hidden rounded-2xl border border-white/15 bg-[var(--surface-low)] shadow-2xl"
        style={{ ...place, width, maxHeight: Math.min(viewport.height - 32, 380) }}>
        <div className="h-0.5 w-full bg-white/10">
          <div className="h-full bg-gradient-to-r from-violet-500 to-sky-500 transition-all duration-300"
            style={{ width: `${((stepIndex + 1) / TOUR_STEPS.length) * 100}%` }} />
        </div>
        <div className="hide-scrollbar overflow-y-auto p-3">
          <div className="mb-2 flex items-center gap-2">
            <span className="text-2xl">{step.emoji}</span>
            <div>
              <h3 className="text-xs font-semibold text-[var(--text-primary)]">{step.title}</h3>
              <p data-testid="tour-counter" className="font-mono text-[8px] text-neutral-500">{stepIndex + 1} / {TOUR_STEPS.length}</p>
            </div>
          </div>
          <p className="whitespace-pre-line text-[10px] leading-relaxed text-[var(--text-secondary)]">{step.description}</p>
        </div>
        <div className="flex items-center justify-between border-t border-white/5 px-3 py-2">
          <button type="button" onClick={finish} className="text-[10px] text-neutral-500 hover:text-neutral-300">
            {stepIndex === 0 ? 'Skip tour' : 'Skip'}
          </button>
          <button type="button" onClick={advanceTour}
            className="rounded-md bg-gradient-to-r from-violet-500 to-sky-500 px-3 py-1 text-[11px] text-white">
            {last ? 'Get Started! 🚀' : 'Next →'}
          </button>
        </div>
      </div>
    </div>
  );
}
