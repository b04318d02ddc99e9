import { useEffect } from 'react';
import { invokeCommand } from '../../shell/commands';

export const FOCUS_TRIES = 6;
export const FOCUS_TRY_GAP_MS = 50;
export const FOCUS_PULSE_MS = 1000;

// Fields the keeper never takes the focus from (the settings panel's).
function isOtherField(element: Element | null, field: HTMLElement): boolean {
  if (!element || element === field) return false;
  if (element instanceof HTMLTextAreaElement) return true;
  if (element instanceof HTMLInputElement) return true;
  return element instanceof HTMLElement && element.isContentEditable;
}

// One try: true when it acted. It acts only while this page's document has
// the focus, so a session that ends by itself never pulls the system focus
// away from the call.
function refocusChatInput(snipActive: boolean): boolean {
  if (snipActive || !document.hasFocus()) return false;
  const field = document.getElementById('chat-input');
  if (!(field instanceof HTMLInputElement) || field.disabled || field.getClientRects().length === 0) return false;
  if (document.activeElement === field) return false;
  if (isOtherField(document.activeElement, field)) return false;
  invokeCommand('focus_main_window').catch(() => {});
  field.focus();
  return true;
}

// Keeps the typed-note field focused, so typing and Alt+Space reach it.
// The 1 s try can only act while this document has the focus and the field
// has not, so its timer runs only then: an idle window wakes for nothing.
export function useFocusKeeper(snipActive: boolean, isRecording: boolean): void {
  useEffect(() => {
    let seriesTimer: ReturnType<typeof setTimeout> | undefined;
    let pulse: ReturnType<typeof setInterval> | undefined;
    let stopped = false;
    const series = (left = FOCUS_TRIES) => {
      clearTimeout(seriesTimer);
      if (left === 0 || !refocusChatInput(snipActive)) return;
      if (document.activeElement === document.getElementById('chat-input')) return;
      seriesTimer = setTimeout(() => series(left - 1), FOCUS_TRY_GAP_MS);
    };
    const updatePulse = () => {
      const wanted = !stopped && document.hasFocus() && document.activeElement !== document.getElementById('chat-input');
      if (wanted && pulse === undefined) {
        pulse = setInterval(() => {
          refocusChatInput(snipActive);
          updatePulse();
        }, FOCUS_PULSE_MS);
      } else if (!wanted && pulse !== undefined) {
        clearInterval(pulse);
        pulse = undefined;
      }
    };
    const onFocus = () => {
      series();
      updatePulse();
    };
    // While focusout is dispatched the field may still be the active element.
    const afterFocusOut = () => queueMicrotask(updatePulse);
    series();
    updatePulse();
    window.addEventListener('focus', onFocus);
    window.addEventListener('blur', updatePulse);
    document.addEventListener('focusin', updatePulse);
    document.addEventListener('focusout', afterFocusOut);
    return () => {
      stopped = true;
      clearTimeout(seriesTimer);
      clearInterval(pulse);
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('blur', updatePulse);
      document.removeEventListener('focusin', updatePulse);
      document.removeEventListener('focusout', afterFocusOut);
    };
  }, [snipActive, isRecording]);
}
