import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeTransport } from '../shell/fake';
import { setTransport } from '../shell/transport';
import { seedSystemPrompt } from './seedSystemPrompt';

const withConfigFile = (read: () => unknown) => {
  const transport = createFakeTransport('main', { read_config_file: read });
  setTransport(transport);
  return transport;
};

const storedPrompt = () => localStorage.getItem('ai-system-prompt') ?? '';

beforeEach(() => localStorage.clear());
afterEach(() => setTransport(null));

describe('seedSystemPrompt', () => {
  it.each([
    { name: 'the trimmed file text', file: () => '  Be brief.\n', seeded: 'Be brief.' },
    { name: 'a file over the prompt limit, whole', file: () => 'x'.repeat(2500), seeded: 'x'.repeat(2500) },
    { name: 'nothing for a blank file', file: () => ' \n\t', seeded: null },
    { name: 'nothing, silently, for a missing file', file: () => { throw 'Failed to read system_prompt.txt: not found'; }, seeded: null },
  ])('gives $name', async ({ file, seeded }) => {
    const transport = withConfigFile(file);
    const apply = vi.fn();
    await seedSystemPrompt(storedPrompt, apply);
    expect(transport.calls).toEqual([{ cmd: 'read_config_file', args: { filename: 'system_prompt.txt' } }]);
    expect(apply.mock.calls).toEqual(seeded === null ? [] : [[seeded]]);
  });

  it('never replaces a stored prompt', async () => {
    localStorage.setItem('ai-system-prompt', 'mine');
    const transport = withConfigFile(() => 'file');
    const apply = vi.fn();
    await seedSystemPrompt(storedPrompt, apply);
    expect(transport.calls).toEqual([]);
    expect(apply).not.toHaveBeenCalled();
  });

  it('does not replace a prompt typed while the file was read', async () => {
    withConfigFile(() => {
      localStorage.setItem('ai-system-prompt', 'typed');
      return 'file';
    });
    const apply = vi.fn();
    await seedSystemPrompt(storedPrompt, apply);
    expect(apply).not.toHaveBeenCalled();
  });
});
