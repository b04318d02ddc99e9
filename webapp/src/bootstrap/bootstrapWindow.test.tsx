import { act, render, screen, within } from '@testing-library/react';
import { createRoot } from 'react-dom/client';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFakeTransport } from '../shell/fake';
import { setTransport } from '../shell/transport';
import { StartupErrorBoundary } from './StartupErrorBoundary';

async function boot(label: string) {
  setTransport(createFakeTransport(label));
  const { bootstrapWindow, StartupPlaceholder } = await import('./bootstrapWindow');
  const container = document.createElement('div');
  document.body.append(container);
  const root = createRoot(container);
  act(() => root.render(<StartupPlaceholder />));
  expect(container.querySelector('[role=status]')?.textContent).toBe('Starting Velkaro...');
  await act(() => bootstrapWindow(root));
  return container;
}

describe('bootstrapWindow', () => {
  afterEach(() => {
    setTransport(null);
    document.body.innerHTML = '';
    vi.restoreAllMocks();
    vi.doUnmock('./views');
    vi.resetModules();
  });

  it('gives the snipper window the overlay and others the app', async () => {
    const overlay = await boot('snipper');
    expect(overlay.querySelector('[data-view=snipper]')).not.toBeNull();
    const app = await boot('main');
    expect(await within(app).findByRole('heading', { name: 'Welcome Back' })).toBeInTheDocument();
    // Booting the app view first transforms the whole app: seconds on a busy machine.
  }, 30_000);

  it('shows the fallback screen when the view cannot be loaded', async () => {
    vi.doMock('./views', () => ({ viewLoaderFor: () => () => Promise.reject(new Error('missing setting')) }));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const container = await boot('main');
    expect(container.querySelector('[role=alert] h1')?.textContent).toBe('Velkaro couldn’t start');
    expect(error).toHaveBeenCalledWith('[startup] Initialization failed:', expect.any(Error));
  });
});

describe('StartupErrorBoundary', () => {
  afterEach(() => {
    setTransport(null);
    vi.restoreAllMocks();
  });

  it('replaces a view that throws while rendering and logs it', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    function Broken(): never {
      throw new Error('render failure');
    }
    render(
      <StartupErrorBoundary>
        <Broken />
      </StartupErrorBoundary>,
    );
    expect(screen.getByRole('alert')).toHaveTextContent('Velkaro couldn’t start');
    expect(error).toHaveBeenCalledWith('[startup] Render failed:', expect.any(Error));
  });

  it('fallback screen: Try again reloads, Quit invokes quit', async () => {
    vi.resetModules();
    const { setTransport: setLazyTransport } = await import('../shell/transport');
    const { StartupErrorScreen } = await import('./StartupErrorScreen');
    const transport = createFakeTransport('main', { quit: () => null });
    setLazyTransport(transport);
    const reload = vi.fn();
    vi.spyOn(window, 'location', 'get').mockReturnValue({ ...window.location, reload });
    render(<StartupErrorScreen />);
    expect(screen.getByRole('alert')).toHaveTextContent(
      'Try reopening the app. If this continues, download the latest version from localhost.',
    );
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(reload).toHaveBeenCalledOnce();
    await userEvent.click(screen.getByRole('button', { name: 'Quit' }));
    await vi.waitFor(() => expect(transport.calls.map((c) => c.cmd)).toContain('quit'));
    setLazyTransport(null);
  });
});
