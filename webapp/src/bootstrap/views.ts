import type { ComponentType } from 'react';

export type ViewModule = { default: ComponentType };

// Which view a window gets, by its label. The overlay is a small module of
// its own so the snipper window never loads the application.
const VIEWS: Record<string, () => Promise<ViewModule>> = {
  snipper: () => import('../snipper/SnipperOverlay'),
};
const DEFAULT_VIEW = () => import('../app/App');

export function viewLoaderFor(label: string): () => Promise<ViewModule> {
  return Object.hasOwn(VIEWS, label) ? VIEWS[label] : DEFAULT_VIEW;
}
