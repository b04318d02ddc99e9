import { afterEach, describe, expect, it } from 'vitest';
import { createFakeTransport } from './fake';
import { setTransport } from './transport';
import { emit, getCurrentWindow, invoke, listen, openUrl, relaunch } from './index';

describe('shell wrappers', () => {
  afterEach(() => setTransport(null));

  it('fails clearly outside the app', async () => {
    expect(() => getCurrentWindow()).toThrow('The native bridge is not available in this page');
  });

  it.each([
    ['show', (w: ReturnType<typeof getCurrentWindow>) => w.show(), 'plugin:window|show', { label: 'snipper' }],
    ['setSize', (w: ReturnType<typeof getCurrentWindow>) => w.setSize(300, 200), 'plugin:window|set_size',
      { label: 'snipper', width: 300, height: 200 }],
    ['setMinSize(null)', (w: ReturnType<typeof getCurrentWindow>) => w.setMinSize(null), 'plugin:window|set_min_size',
      { label: 'snipper', width: null, height: null }],
    ['setPosition', (w: ReturnType<typeof getCurrentWindow>) => w.setPosition(-5, 7), 'plugin:window|set_position',
      { label: 'snipper', x: -5, y: 7 }],
  ])('window.%s invokes its shell command for the current window', async (_name, call, cmd, args) => {
    const transport = createFakeTransport('snipper', { [cmd]: () => null });
    setTransport(transport);
    await call(getCurrentWindow());
    expect(transport.calls).toEqual([{ cmd, args }]);
  });

  it('invoke rejects with the command error text', async () => {
    setTransport(createFakeTransport('main'));
    await expect(invoke('Quit')).rejects.toBe('Command Quit not found');
  });

  it('events: listen until unlistened, emit reaches the listener', async () => {
    const transport = createFakeTransport('main');
    setTransport(transport);
    const seen: unknown[] = [];
    const unlisten = await listen<string>('snip-result', (e) => seen.push(e.payload));
    await emit('snip-result', 'iVBOR');
    unlisten();
    transport.deliver('snip-result', 'late');
    expect(seen).toEqual(['iVBOR']);
    expect(transport.listenerCount('snip-result')).toBe(0);
  });

  it('opener and process go through their plug-ins', async () => {
    const transport = createFakeTransport('main', {
      'plugin:opener|open_url': () => null,
      'plugin:process|restart': () => null,
    });
    setTransport(transport);
    await openUrl('https://example.com');
    await relaunch();
    expect(transport.calls.map((c) => c.cmd)).toEqual(['plugin:opener|open_url', 'plugin:process|restart']);
  });
});
