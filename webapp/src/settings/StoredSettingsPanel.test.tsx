import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Session } from '../auth/authClient';
import { createFakeTransport } from '../shell/fake';
import { setTransport } from '../shell/transport';
import { AppStateProvider } from '../state/AppState';
import { StoredSettingsPanel } from './StoredSettingsPanel';

const session = { access_token: 't', user: { email: 'a@example.com' } } as unknown as Session;

function renderStored(configFile: string) {
  const transport = createFakeTransport('main', { set_audio_token: () => null, read_config_file: () => configFile });
  setTransport(transport);
  render(
    <StrictMode>
      <AppStateProvider session={session}>
        <StoredSettingsPanel isOpen opacity={100} onOpacityChange={() => {}} fontSize={14} onFontSizeChange={() => {}} />
      </AppStateProvider>
    </StrictMode>,
  );
  return transport;
}

const promptField = () => screen.getByPlaceholderText<HTMLTextAreaElement>('Select a role above or write your own system prompt...');

beforeEach(() => localStorage.clear());
afterEach(() => setTransport(null));

describe('StoredSettingsPanel', () => {
  it('seeds an empty prompt from the configuration file once, and stores every edit', async () => {
    const transport = renderStored('  Answer as a staff engineer.\n');
    // The command wrappers load on first use, which is slow on a busy machine.
    await waitFor(() => expect(promptField()).toHaveValue('Answer as a staff engineer.'), { timeout: 10_000 });
    expect(localStorage.getItem('ai-system-prompt')).toBe('Answer as a staff engineer.');
    expect(transport.calls.filter((c) => c.cmd === 'read_config_file')).toHaveLength(1);
    fireEvent.change(screen.getByPlaceholderText('e.g. MyCompanyName, internal-tool, custom-service...'), { target: { value: 'Kafka, Flink' } });
    expect(localStorage.getItem('deepgram-vocabulary-custom')).toBe('Kafka, Flink');
  }, 20_000);

  it('leaves a stored prompt alone', async () => {
    localStorage.setItem('ai-system-prompt', 'mine');
    const transport = renderStored('from file');
    expect(promptField()).toHaveValue('mine');
    await Promise.resolve();
    expect(transport.calls.some((c) => c.cmd === 'read_config_file')).toBe(false);
  });
});
