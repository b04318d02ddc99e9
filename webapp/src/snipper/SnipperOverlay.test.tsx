import { act, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeTransport, type FakeTransport } from '../shell/fake';
import { setTransport } from '../shell/transport';
import SnipperOverlay from './SnipperOverlay';

const PNG = 'iVBORw0KGgo=';
let transport: FakeTransport;
let captureAnswer: () => unknown;

function commands(name: string) {
  return transport.calls.filter((call) => call.cmd === name);
}

function setup() {
  const view = render(<SnipperOverlay />);
  const root = view.container.querySelector('.snipper-overlay') as HTMLElement;
  const part = (name: string) => root.querySelector(`.snipper-${name}`) as HTMLElement;
  const press = (x: number, y: number, button = 0) => fireEvent.pointerDown(root, { clientX: x, clientY: y, button, pointerId: 1 });
  const move = (x: number, y: number) => fireEvent.pointerMove(root, { clientX: x, clientY: y, pointerId: 1 });
  const release = async (x: number, y: number) => {
    await act(async () => {
      fireEvent.pointerUp(root, { clientX: x, clientY: y, pointerId: 1 });
    });
  };
  const drag = async (from: [number, number], to: [number, number]) => {
    press(...from);
    move(...to);
    await release(...to);
  };
  return { root, part, press, move, release, drag };
}

beforeEach(() => {
  Object.assign(window, { innerWidth: 1920, innerHeight: 1080 });
  captureAnswer = () => PNG;
  transport = createFakeTransport('snipper', {
    capture_region: () => captureAnswer(),
    end_snip_mode: () => null,
  });
  setTransport(transport);
});

afterEach(() => {
  setTransport(null);
  vi.restoreAllMocks();
});

describe('SnipperOverlay', () => {
  it('starts with only the hint showing', () => {
    const { part } = setup();
    expect(part('hint')).toHaveTextContent('Snip modeDrag to select · click, right-click or Esc to cancel');
    for (const name of ['selection', 'crosshair-v', 'crosshair-h']) expect(part(name)).not.toBeVisible();
  });

  it.each([
    { name: '9 × 200 cancels', from: [100, 100], to: [109, 300], capture: null },
    { name: '200 × 9 cancels', from: [100, 100], to: [300, 109], capture: null },
    { name: 'a click cancels', from: [100, 100], to: [100, 100], capture: null },
    { name: '10 × 10 is captured', from: [100, 100], to: [110, 110], capture: { x: 100, y: 100, w: 10, h: 10 } },
    { name: 'a reversed drag gives the same rectangle', from: [420, 380], to: [100, 200],
      capture: { x: 100, y: 200, w: 320, h: 180 } },
    { name: 'a release past the right edge is clamped', from: [1800, 500], to: [2050, 600],
      capture: { x: 1800, y: 500, w: 120, h: 100 } },
    { name: 'a release above and left of the window is clamped', from: [50, 60], to: [-30, -40],
      capture: { x: 0, y: 0, w: 50, h: 60 } },
    { name: 'fractions are rounded', from: [10.4, 10.6], to: [30.5, 40.2], capture: { x: 10, y: 11, w: 21, h: 29 } },
  ])('$name', async ({ from, to, capture }) => {
    const { drag } = setup();
    await drag(from as [number, number], to as [number, number]);
    if (capture) {
      expect(commands('capture_region').map((call) => call.args)).toEqual([capture]);
      expect(commands('end_snip_mode')).toHaveLength(0);
    } else {
      expect(commands('capture_region')).toHaveLength(0);
      expect(commands('end_snip_mode')).toHaveLength(1);
    }
  });

  it('hands a capture to every window as snip-result and resets', async () => {
    const { drag, part } = setup();
    await drag([100, 100], [300, 250]);
    expect(commands('plugin:event|emit').map((call) => call.args)).toEqual([{ event: 'snip-result', payload: PNG }]);
    expect(part('selection')).not.toBeVisible();
    expect(part('dimensions')).toHaveTextContent('');
  });

  it('a failed capture ends snip mode and sends nothing', async () => {
    captureAnswer = () => { throw 'Empty capture region'; };
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { drag } = setup();
    await drag([100, 100], [300, 250]);
    expect(error).toHaveBeenCalledWith('[snipper] capture_region error:', new Error('Empty capture region'));
    expect(commands('end_snip_mode')).toHaveLength(1);
    expect(commands('plugin:event|emit')).toHaveLength(0);
  });

  it('shows the size while dragging, inside the box near the bottom edge', () => {
    const { press, move, part } = setup();
    press(100, 100);
    move(420, 280);
    expect(part('selection')).toBeVisible();
    expect(part('selection').style).toMatchObject({ left: '100px', top: '100px', width: '320px', height: '180px' });
    expect(part('dimensions')).toHaveTextContent('320 × 180');
    expect(part('dimensions')).not.toHaveClass('is-inside');
    expect(part('crosshair-v').style.left).toBe('420px');
    expect(part('crosshair-h').style.top).toBe('280px');
    move(420, 1052);
    expect(part('dimensions')).toHaveClass('is-inside');
    move(420, 1051);
    expect(part('dimensions')).not.toHaveClass('is-inside');
  });

  it.each([
    { name: 'Esc', act: (root: HTMLElement) => fireEvent.keyDown(window, { key: 'Escape' }) && root },
    { name: 'a right-click', act: (root: HTMLElement) => fireEvent.contextMenu(root) },
    { name: 'a middle press', act: (root: HTMLElement) => fireEvent.pointerDown(root, { button: 1, clientX: 5, clientY: 5 }) },
  ])('$name during a drag cancels, and the next snip-shown shows a clean overlay', async ({ act: cancel }) => {
    const { root, press, move, release, part } = setup();
    press(100, 100);
    move(300, 300);
    cancel(root);
    expect(commands('end_snip_mode')).toHaveLength(1);
    expect(part('selection')).not.toBeVisible();
    await release(400, 400);
    expect(commands('capture_region')).toHaveLength(0);
    act(() => transport.deliver('snip-shown'));
    expect(part('hint')).toBeVisible();
    for (const name of ['selection', 'crosshair-v', 'crosshair-h']) expect(part(name)).not.toBeVisible();
  });

  it('a right press starts no selection; its context menu cancels once', async () => {
    const { root, press, move, release } = setup();
    press(100, 100, 2);
    fireEvent.contextMenu(root);
    move(300, 300);
    await release(300, 300);
    expect(commands('capture_region')).toHaveLength(0);
    expect(commands('end_snip_mode')).toHaveLength(1);
  });

  it('listens to snip-shown once, also after a double mount, and stops on unmount', async () => {
    const view = render(<SnipperOverlay />, { reactStrictMode: true });
    await act(async () => {});
    expect(transport.listenerCount('snip-shown')).toBe(1);
    view.unmount();
    expect(transport.listenerCount('snip-shown')).toBe(0);
  });
});
