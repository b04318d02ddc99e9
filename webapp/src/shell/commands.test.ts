import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { COMMAND_TABLE, invokeCommand } from './commands';
import { createFakeTransport } from './fake';
import { setTransport } from './transport';
import { subscribeAll } from './events';

// The back end's rows: name and argument keys with their types, in order.
function backendRows(): [string, [string, string][]][] {
  const source = readFileSync(resolve(__dirname, '../../../src/command_table.cpp'), 'utf8');
  return [...source.matchAll(/row\("(\w+)", \w+, \w+((?:,\s*(?:TEXT|BOOLEAN|NUMBER)\("\w+"\))*)\)/g)].map(([, name, args]) => [
    name,
    [...args.matchAll(/(TEXT|BOOLEAN|NUMBER)\("(\w+)"\)/g)].map(([, type, key]) => [key, type.toLowerCase()]),
  ]);
}

describe('command table', () => {
  afterEach(() => setTransport(null));

  it('has the back end\'s twenty rows with the same keys and types', () => {
    const ours = Object.entries(COMMAND_TABLE).map(([name, row]) => [name, Object.entries(row.args)]);
    expect(backendRows()).toHaveLength(20);
    expect(ours).toEqual(backendRows());
  });

  it('sends only the declared keys', async () => {
    const transport = createFakeTransport('main', { capture_region: () => 'iVBOR' });
    setTransport(transport);
    // @ts-expect-error: a key the command does not declare
    await expect(invokeCommand('capture_region', { x: 1, y: 2.5, w: 3, h: 4, label: 'main' })).resolves.toBe('iVBOR');
    expect(transport.calls).toEqual([{ cmd: 'capture_region', args: { x: 1, y: 2.5, w: 3, h: 4 } }]);
  });

  it('rejects misspelt names and wrongly typed arguments at compile time', () => {
    const typeChecks = () => {
      // @ts-expect-error: no such command
      void invokeCommand('check_audio_permission');
      // @ts-expect-error: invisible is a boolean
      void invokeCommand('toggle_invisibility', { invisible: 1 });
      // @ts-expect-error: missing extraKeyterms
      void invokeCommand('start_interview_deepgram', { authToken: 't' });
    };
    expect(typeChecks).toBeTypeOf('function');
  });
});

describe('subscribeAll', () => {
  afterEach(() => setTransport(null));

  it('leaves no listener when removed before the subscriptions settle', async () => {
    const transport = createFakeTransport('main');
    setTransport(transport);
    const seen: string[] = [];
    const first = subscribeAll({ 'transcription-chunk': (text) => seen.push(`a:${text}`) });
    first(); // unmounted at once, as React's double mount does
    subscribeAll({ 'transcription-chunk': (text) => seen.push(`b:${text}`) });
    await Promise.resolve();
    await Promise.resolve();
    transport.deliver('transcription-chunk', 'hello ');
    expect(seen).toEqual(['b:hello ']);
    expect(transport.listenerCount('transcription-chunk')).toBe(1);
  });
});
