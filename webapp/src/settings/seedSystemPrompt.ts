import { getSystemPrompt } from '../service/storedContext';

export const SYSTEM_PROMPT_FILE = 'system_prompt.txt';

// The first start's system prompt from the per-user configuration file. A
// stored prompt, also one typed while the file was read, is never replaced;
// a missing file changes nothing and says nothing.
export async function seedSystemPrompt(apply: (prompt: string) => void): Promise<void> {
  if (getSystemPrompt() !== '') return;
  let invoke: typeof import('../shell').invoke;
  try {
    ({ invoke } = await import('../shell'));
  } catch (error) {
    console.log('[settings] Config auto-load skipped:', error);
    return;
  }
  let text: string;
  try {
    text = await invoke<string>('read_config_file', { filename: SYSTEM_PROMPT_FILE });
  } catch {
    return;
  }
  const prompt = typeof text === 'string' ? text.trim() : '';
  if (prompt !== '' && getSystemPrompt() === '') apply(prompt);
}
