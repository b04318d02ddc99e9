import './pageVisibility.css';

export const PAGE_HIDDEN_ATTRIBUTE = 'data-page-hidden';

// Marks the root element while the user cannot see the page (the snip
// overlay between snips, a hidden or minimised main window), so the
// stylesheet can hold every animation still. Returns the undo.
export function trackPageVisibility(doc: Document = document): () => void {
  const apply = () => doc.documentElement.toggleAttribute(PAGE_HIDDEN_ATTRIBUTE, doc.visibilityState === 'hidden');
  apply();
  doc.addEventListener('visibilitychange', apply);
  return () => {
    doc.removeEventListener('visibilitychange', apply);
    doc.documentElement.removeAttribute(PAGE_HIDDEN_ATTRIBUTE);
  };
}
