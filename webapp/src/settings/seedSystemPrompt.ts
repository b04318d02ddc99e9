export const SYSTEM_PROMPT_FILE = 'system_prompt.txt';

// The first start's system prompt from the per-user configuration file.
// `stored` is read again before applying, so neither a stored prompt nor one
// typed while the file was read is replaced. A missing file changes nothing
// and says nothing.
export async function seedSystemPrompt(stored: () => string, apply: (prompt: string) => void): Promise<void> {
  if (stored() !== '') return;
  let invokeCommand: typeof import('../shell/commands').invokeCommand;
  try {
    ({ invokeCommand } = await import('../shell/commands'));
  } catch (error) {
    console.log('[settings] Config auto-load skipped:', error);
    return;
  }
  let text: unknown;
  try {
    text = await invokeCommand('read_config_file', { filename: SYSTEM_PROMPT_FILE });
  } catch {
    return;
  }
  const prompt = typeof text === 'string' ? text.trim() : '';
  if (prompt !== '' && stored() === '') apply(prompt);
}
