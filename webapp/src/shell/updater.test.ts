import { afterEach, describe, expect, it } from 'vitest';
import { createFakeTransport, type FakeTransport } from './fake';
import { setTransport } from './transport';
import { check, downloadAndInstall, type DownloadEvent } from './updater';

const progress = (transport: FakeTransport, channel: unknown, events: DownloadEvent[]) => {
  for (const event of events) transport.deliver(`updater-progress-${channel}`, event);
};

describe('updater wrapper', () => {
  afterEach(() => setTransport(null));

  it('check answers the offered update or null', async () => {
    const update = { version: '0.2.21', currentVersion: '0.2.20', date: null, notes: 'n' };
    const answers = [update, null];
    setTransport(createFakeTransport('main', { 'plugin:updater|check': () => answers.shift() }));
    await expect(check()).resolves.toEqual(update);
    await expect(check()).resolves.toBeNull();
  });

  it('hands its own channel to the back end and hears only that channel', async () => {
    const seen: DownloadEvent[] = [];
    const transport: FakeTransport = createFakeTransport('main', {
      'plugin:updater|download_and_install': ({ onEvent }) => {
        progress(transport, onEvent, [
          { event: 'Started', data: { contentLength: 10 } },
          { event: 'Progress', data: { chunkLength: 10 } },
          { event: 'Finished' },
        ]);
        progress(transport, Number(onEvent) + 1, [{ event: 'Finished' }]);
        return null;
      },
    });
    setTransport(transport);
    await downloadAndInstall((e) => seen.push(e));
    expect(seen.map((e) => e.event)).toEqual(['Started', 'Progress', 'Finished']);
    expect(typeof transport.calls[0].args.onEvent).toBe('number');
    expect(transport.listenerCount(`updater-progress-${transport.calls[0].args.onEvent}`)).toBe(0);
  });

  it('stops listening when the install fails, and passes the reason on', async () => {
    const transport = createFakeTransport('main', {
      'plugin:updater|download_and_install': () => {
        throw "The update's signature does not match the downloaded file";
      },
    });
    setTransport(transport);
    await expect(downloadAndInstall(() => {})).rejects.toThrow("The update's signature does not match the downloaded file");
    expect(transport.listenerCount(`updater-progress-${transport.calls[0].args.onEvent}`)).toBe(0);
  });
});
