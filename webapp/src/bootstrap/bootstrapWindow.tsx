import type { Root } from 'react-dom/client';
import { currentWindowLabel } from '../shell/window';
import { StartupErrorBoundary } from './StartupErrorBoundary';
import { StartupErrorScreen } from './StartupErrorScreen';
import { viewLoaderFor } from './views';

export function StartupPlaceholder() {
  return (
    <div
      role="status"
      className="flex h-screen w-screen items-center justify-center rounded-3xl bg-[var(--surface-base)] text-sm text-[var(--text-secondary)]"
    >
      Starting Velkaro...
    </div>
  );
}

// Loads the window's view by its label and renders it in place of the
// placeholder, or the fallback screen when loading fails.
export async function bootstrapWindow(root: Root): Promise<void> {
  try {
    const module = await viewLoaderFor(currentWindowLabel())();
    const View = module.default;
    root.render(
      <StartupErrorBoundary>
        <View />
      </StartupErrorBoundary>,
    );
  } catch (error) {
    console.error('[startup] Initialization failed:', error);
    root.render(<StartupErrorScreen />);
  }
}
