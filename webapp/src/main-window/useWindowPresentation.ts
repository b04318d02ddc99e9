import { useCallback, useEffect, useRef, useState } from 'react';
import { invokeCommand } from '../shell/commands';
import { getCurrentWindow, type AppWindow } from '../shell/window';
import { useMirror } from './useMirror';
import {
  CLAMP_PERIOD_MS, NORMAL_MIN_SIZE, PILL_MIN_SIZE, PILL_SIZE, clampPill, contentOpacity, logicalGeometry, windowZoom,
  type SavedGeometry,
} from './windowGeometry';

// The shell takes positions in physical pixels; the geometry here is logical.
async function moveLogical(win: AppWindow, x: number, y: number): Promise<void> {
  const scale = await win.scaleFactor();
  await win.setPosition(Math.round(x * scale), Math.round(y * scale));
}

// The geometry to give back, kept for this page's life in the window (a
// reload or a new renderer included) while the window is a pill, so a page
// that starts afresh can undo a pill it never saw being made.
const GHOST_RESTORE_KEY = 'ghost-mode-restore';

function rememberGhostRestore(saved: SavedGeometry | null): void {
  try {
    if (saved) sessionStorage.setItem(GHOST_RESTORE_KEY, JSON.stringify(saved));
    else sessionStorage.removeItem(GHOST_RESTORE_KEY);
  } catch {
    // Without storage a reload in ghost mode keeps the pill; nothing else changes.
  }
}

function readGhostRestore(): SavedGeometry | null {
  try {
    const parsed: unknown = JSON.parse(sessionStorage.getItem(GHOST_RESTORE_KEY) ?? 'null');
    const fields = ['width', 'height', 'x', 'y'] as const;
    if (parsed && typeof parsed === 'object' && fields.every((f) => Number.isFinite((parsed as Record<string, unknown>)[f]))) {
      return parsed as SavedGeometry;
    }
  } catch {
    // Unreadable: as if none were kept.
  }
  return null;
}

async function enterGhost(win: AppWindow): Promise<SavedGeometry> {
  const [inner, outer, scale] = await Promise.all([win.innerSize(), win.outerPosition(), win.scaleFactor()]);
  const saved = logicalGeometry(inner, outer, scale);
  console.log('[ghost-mode] Saved window:', saved);
  rememberGhostRestore(saved);
  await win.setMinSize(PILL_MIN_SIZE);
  try {
    await win.setSize(PILL_SIZE.width, PILL_SIZE.height);
  } catch (error) {
    // Still full size: keep the normal minimum so the window cannot be shrunk to nothing.
    rememberGhostRestore(null);
    await win.setMinSize(NORMAL_MIN_SIZE).catch(() => {});
    throw error;
  }
  // The shell still resizes a frameless window from a band along its edges:
  // with the lowered minimum, a press there would shrink the pill out of reach.
  await Promise.all([win.setMinSize(PILL_SIZE), win.setMaxSize(PILL_SIZE)])
    .catch((error: unknown) => console.error('[ghost-mode] Error:', error));
  return saved;
}

async function leaveGhost(win: AppWindow, saved: SavedGeometry | null): Promise<void> {
  await win.setMaxSize(null);
  if (saved) {
    console.log('[ghost-mode] Restoring to:', saved);
    await win.setSize(saved.width, saved.height);
    await moveLogical(win, saved.x, saved.y);
  }
  await win.setMinSize(NORMAL_MIN_SIZE);
  rememberGhostRestore(null);
}

// A page that starts in a window left as a pill (reloaded, or its renderer
// replaced, in ghost mode) gives the window its normal geometry back.
export async function restoreWindowLeftInGhostMode(): Promise<void> {
  const saved = readGhostRestore();
  if (saved) await leaveGhost(getCurrentWindow(), saved);
}

async function clampGhostWindow(win: AppWindow): Promise<void> {
  const [scale, monitor] = await Promise.all([win.scaleFactor(), win.currentMonitor()]);
  if (!monitor) return;
  const [outer, inner] = await Promise.all([win.outerPosition(), win.innerSize()]);
  const target = clampPill(monitor, outer, inner, scale);
  if (target) await win.setPosition(Math.round(target.x * scale), Math.round(target.y * scale));
}

// Zoom as a scale of the root element grown to match: the engine's own
// `zoom` property leaves element boxes and hit-testing in unzoomed units.
function applyRootZoom(zoom: number): void {
  const root = document.documentElement.style;
  if (zoom === 1) {
    for (const name of ['transform', 'transform-origin', 'width', 'height']) root.removeProperty(name);
    return;
  }
  root.setProperty('transform', `scale(${zoom})`);
  root.setProperty('transform-origin', '0 0');
  root.setProperty('width', `${100 / zoom}%`);
  root.setProperty('height', `${100 / zoom}%`);
}

function isTextEntry(target: EventTarget | null): boolean {
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement;
}

// The focus keeper holds the note field, so "?" there, before anything is
// typed, is the shortcut; after any text it is a question mark.
function opensShortcuts(target: EventTarget | null): boolean {
  if (!isTextEntry(target)) return true;
  return target instanceof HTMLInputElement && target.id === 'chat-input' && target.value === '';
}

// The main window's presentation: capture protection, ghost mode, opacity,
// font size, zoom by width, the shortcuts overlay, and focus for key presses.
export function useWindowPresentation(snipActive: boolean) {
  const [invisible, setInvisible] = useState(true);
  const [ghostMode, setGhostMode] = useState(false);
  const [opacity, setOpacity] = useState(100);
  const [fontSize, setFontSize] = useState(14);
  const [shortcutsVisible, setShortcutsVisible, shortcutsVisibleRef] = useMirror(false);
  const savedWindowGeometry = useRef<SavedGeometry | null>(null);
  const ghostBusy = useRef(false);
  // Read by the unmount below, which sees no later state.
  const ghostModeRef = useRef(false);
  const mounted = useRef(true);

  useEffect(() => {
    invokeCommand('toggle_invisibility', { invisible }).catch((error: unknown) => console.error(error));
  }, [invisible]);

  const onInvisibilityToggle = useCallback(() => {
    const next = !invisible;
    invokeCommand('toggle_invisibility', { invisible: next })
      .then(() => setInvisible(next))
      .catch((error: unknown) => console.error('Failed to toggle invisibility:', error));
  }, [invisible]);

  const onGhostToggle = useCallback(() => {
    console.log('[ghost-mode] Toggle clicked, current ghostMode:', ghostMode);
    if (ghostBusy.current) return;
    ghostBusy.current = true;
    const win = getCurrentWindow();
    const step = ghostMode
      ? leaveGhost(win, savedWindowGeometry.current).then(() => {
        ghostModeRef.current = false;
        setGhostMode(false);
      })
      : enterGhost(win).then(async (saved) => {
        savedWindowGeometry.current = saved;
        // The window went away while it shrank: nobody is left to show it again.
        if (!mounted.current) return leaveGhost(win, saved);
        ghostModeRef.current = true;
        setGhostMode(true);
      });
    step.catch((error: unknown) => console.error('[ghost-mode] Error:', error)).finally(() => { ghostBusy.current = false; });
  }, [ghostMode]);

  // Whatever replaces the main window (the sign-in view after an expiry or
  // a Log Out) gets the normal window, not the pill.
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (!ghostModeRef.current) return;
      ghostModeRef.current = false;
      leaveGhost(getCurrentWindow(), savedWindowGeometry.current)
        .catch((error: unknown) => console.error('[ghost-mode] Error:', error));
    };
  }, []);

  useEffect(() => {
    if (!ghostMode) return;
    const win = getCurrentWindow();
    const round = () => { clampGhostWindow(win).catch(() => {}); };
    round();
    const timer = setInterval(round, CLAMP_PERIOD_MS);
    return () => clearInterval(timer);
  }, [ghostMode]);

  useEffect(() => {
    const apply = () => {
      const dpr = window.devicePixelRatio || 1;
      applyRootZoom(windowZoom(window.innerWidth * dpr, dpr));
    };
    apply();
    window.addEventListener('resize', apply);
    return () => {
      window.removeEventListener('resize', apply);
      applyRootZoom(1);
    };
  }, []);

  const onShowShortcuts = useCallback(() => setShortcutsVisible((open) => !open), [setShortcutsVisible]);

  useEffect(() => {
    // While the overlay is open "?" closes it from anywhere. A "?" taken as
    // the shortcut types nothing.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== '?') return;
      const open = shortcutsVisibleRef.current;
      if (!open && !opensShortcuts(event.target)) return;
      event.preventDefault();
      setShortcutsVisible(!open);
    };
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onFocus = () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        if (!document.activeElement || document.activeElement === document.body) window.focus();
      }, 100);
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('focus', onFocus);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('focus', onFocus);
    };
  }, [shortcutsVisibleRef, setShortcutsVisible]);

  return {
    invisible, onInvisibilityToggle, ghostMode, onGhostToggle,
    opacity, setOpacity, fontSize, setFontSize,
    contentOpacity: contentOpacity(opacity, snipActive),
    shortcutsVisible, onShowShortcuts, closeShortcuts: useCallback(() => setShortcutsVisible(false), [setShortcutsVisible]),
  };
}
