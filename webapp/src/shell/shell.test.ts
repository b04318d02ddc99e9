import { afterEach, describe, expect, it, vi } from 'vitest';
import { describeError } from '../service/errors';
import { createFakeTransport } from './fake';
import { setTransport } from './transport';
import { emit, emitTo, getCurrentWindow, invoke, listen, openUrl, quitApp, relaunch } from './index';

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

  it.each([
    { name: 'a text', reason: 'No interview session is running', want: 'No interview session is running' },
    { name: 'an Error', reason: new TypeError('bridge gone'), want: 'bridge gone' },
    { name: 'an object with a message', reason: { message: 'denied' }, want: 'denied' },
    { name: 'a thrown value', reason: 42, want: '42' },
  ])('a rejection with $name reaches describeError with its text', async ({ reason, want }) => {
    setTransport(createFakeTransport('main', { fail: () => { throw reason; } }));
    const failure = await invoke('fail').catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(Error);
    expect(describeError(failure)).toBe(want);
  });

  it('emit and emitTo reject with Errors too', async () => {
    const transport = createFakeTransport('main');
    transport.emit = () => Promise.reject('event bus closed');
    transport.emitTo = () => Promise.reject('no such window');
    setTransport(transport);
    await expect(emit('snip-result', 'x')).rejects.toThrow('event bus closed');
    await expect(emitTo('snipper', 'snip-shown')).rejects.toThrow('no such window');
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

  it('quitApp logs a refused quit instead of leaving it unhandled', async () => {
    setTransport(createFakeTransport('main', { quit: () => { throw 'refused'; } }));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    quitApp();
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith('quit failed:', new Error('refused')));
    error.mockRestore();
  });
});
