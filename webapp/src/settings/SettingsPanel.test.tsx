import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ROLE_TEMPLATES } from '../documents';
import { SettingsPanel, type SettingsPanelProps } from './SettingsPanel';

function panelProps(props: Partial<SettingsPanelProps> = {}) {
  const handlers = {
    onSystemPromptChange: vi.fn(), onRoleSelect: vi.fn(), onVocabularyChange: vi.fn(), onJobDescriptionChange: vi.fn(),
    onContextFilesChange: vi.fn(), onOpacityChange: vi.fn(), onFontSizeChange: vi.fn(),
  };
  const all: SettingsPanelProps = {
    isOpen: true, systemPrompt: '', selectedRole: '', vocabulary: '', jobDescription: '', contextFiles: [],
    opacity: 100, fontSize: 14, ...handlers, ...props,
  };
  return { all, handlers };
}

function renderPanel(props: Partial<SettingsPanelProps> = {}) {
  const { all, handlers } = panelProps(props);
  const view = render(<SettingsPanel {...all} />);
  return { ...view, ...handlers, reopen: (isOpen: boolean) => view.rerender(<SettingsPanel {...all} isOpen={isOpen} />) };
}

const choose = (...files: File[]) => fireEvent.change(screen.getByLabelText<HTMLInputElement>('Context file'), { target: { files } });

const promptField = () => screen.getByPlaceholderText('Select a role above or write your own system prompt...');

beforeEach(() => localStorage.clear());

describe('SettingsPanel', () => {
  it('draws nothing while closed', () => {
    renderPanel({ isOpen: false });
    expect(screen.queryByText('Context Settings')).toBeNull();
  });

  it.each([
    { name: 'everything empty', props: {}, text: 'Context: 0 / 28.0K' },
    { name: '1250 characters', props: { systemPrompt: 'p'.repeat(250), jobDescription: 'j'.repeat(500), contextFiles: [{ name: 'cv.txt', content: 'c'.repeat(500) }] }, text: 'Context: 1.3K / 28.0K' },
  ])('counts the context with $name', ({ props, text }) => {
    renderPanel(props);
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it('shows a seeded prompt over the limit whole, in red, and admits only edits that fit', () => {
    const seeded = 's'.repeat(2500);
    const { onSystemPromptChange } = renderPanel({ systemPrompt: seeded });
    expect(promptField()).toHaveValue(seeded);
    expect(screen.getByText('2,500 / 2,000')).toHaveClass('text-red-400');
    fireEvent.change(promptField(), { target: { value: seeded.slice(1) } });
    expect(onSystemPromptChange).not.toHaveBeenCalled();
    fireEvent.change(promptField(), { target: { value: '' } });
    expect(onSystemPromptChange).toHaveBeenCalledWith('');
  });

  it('a role template replaces the prompt, and None clears both', () => {
    const [role] = ROLE_TEMPLATES;
    const { onRoleSelect, onSystemPromptChange } = renderPanel({ selectedRole: role.id });
    const button = screen.getByText(`${role.emoji} ${role.label}`);
    expect(button).toHaveAttribute('aria-pressed', 'true');
    fireEvent.click(button);
    expect(onRoleSelect).toHaveBeenLastCalledWith(role.id);
    expect(onSystemPromptChange).toHaveBeenLastCalledWith(role.prompt);
    fireEvent.click(screen.getByText('✕ None'));
    expect(onRoleSelect).toHaveBeenLastCalledWith('');
    expect(onSystemPromptChange).toHaveBeenLastCalledWith('');
  });

  it.each([
    { stored: null, label: '1.5s base buffer', pressed: ['⚖️ Balanced1.5s'] },
    { stored: '3000', label: '3s base buffer', pressed: ['🐢 Careful3s'] },
    { stored: '2500', label: '2.5s base buffer', pressed: [] },
    { stored: 'fast', label: '1.5s base buffer', pressed: ['⚖️ Balanced1.5s'] },
  ])('with hands-free-buffer $stored shows $label', ({ stored, label, pressed }) => {
    if (stored !== null) localStorage.setItem('hands-free-buffer', stored);
    renderPanel();
    expect(screen.getByText(label)).toBeInTheDocument();
    // "✕ None" is on too: no role is selected.
    const on = [...document.querySelectorAll('button[aria-pressed=true]')].map((b) => b.textContent);
    expect(on).toEqual(['✕ None', ...pressed]);
  });

  it('a speed button stores its value and redraws', () => {
    renderPanel();
    const fast = screen.getByText('⚡ Fast').closest('button');
    fireEvent.click(fast!);
    expect(localStorage.getItem('hands-free-buffer')).toBe('1000');
    expect(screen.getByText('1s base buffer')).toBeInTheDocument();
    expect(fast).toHaveAttribute('aria-pressed', 'true');
  });

  it('reads a chosen file into the list and clears the input for the same file again', async () => {
    const { onContextFilesChange } = renderPanel();
    const input = screen.getByLabelText<HTMLInputElement>('Context file');
    fireEvent.change(input, { target: { files: [new File(['my resume\n\n\n\nskills'], 'cv.md')] } });
    await waitFor(() => expect(onContextFilesChange).toHaveBeenCalledWith([{ name: 'cv.md', content: 'my resume\n\nskills' }]));
    await waitFor(() => expect(input.value).toBe(''));
    expect(screen.getByText('Upload')).toBeInTheDocument();
  });

  it('a chip shows the file and removes it', () => {
    const { onContextFilesChange } = renderPanel({ contextFiles: [{ name: 'cv.pdf', content: 'c'.repeat(1500) }] });
    expect(screen.getByText('cv.pdf').closest('[data-tip]')).toHaveAttribute('data-tip', '1.5K chars');
    expect(screen.getByText('cv.pdf').closest('[data-tip]')).toHaveTextContent('PDF');
    expect(screen.queryByText('Upload')).toBeNull();
    fireEvent.click(screen.getByText('Remove'));
    expect(onContextFilesChange).toHaveBeenCalledWith([]);
  });

  it('shows what a choice of files has to tell inside the page, until dismissed, and never as a browser alert', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    renderPanel();
    choose(new File(['  \n '], 'empty.txt'), new File(['x'.repeat(20005)], 'long.md'));
    await waitFor(() => expect(screen.getAllByTestId('upload-notice')).toHaveLength(2));
    expect(screen.getAllByTestId('upload-notice').map((notice) => notice.textContent)).toEqual([
      'No text found in empty.txt. The file may be image-only.',
      'long.md is too long and was truncated: 5 characters were cut from the END of the file. Shorten it or split it if the last section matters.',
    ]);
    expect(screen.getAllByRole('alert')).toHaveLength(2);
    fireEvent.click(screen.getAllByRole('button', { name: 'Dismiss' })[0]);
    expect(screen.getAllByTestId('upload-notice').map((notice) => notice.textContent)).toEqual([expect.stringContaining('long.md')]);
    expect(alert).not.toHaveBeenCalled();
  });

  it('keeps the reading mark while the panel is closed and opened again, so no second upload starts', async () => {
    let finish: (text: string) => void = () => {};
    const slow = new File(['ignored'], 'slow.txt');
    slow.text = () => new Promise((resolve) => { finish = resolve; });
    const { onContextFilesChange, reopen } = renderPanel();
    choose(slow);
    await screen.findByText('Parsing slow.txt...');
    reopen(false);
    reopen(true);
    expect(screen.getByText('Parsing slow.txt...')).toBeInTheDocument();
    expect(screen.queryByText('Upload')).toBeNull();
    choose(new File(['second'], 'second.txt'));
    finish('first file');
    await waitFor(() => expect(screen.queryByText('Parsing slow.txt...')).toBeNull());
    expect(onContextFilesChange.mock.calls).toEqual([[[{ name: 'slow.txt', content: 'first file' }]]]);
  });

  it('has no native tooltips', () => {
    const { container } = renderPanel({ contextFiles: [{ name: 'cv.txt', content: 'c' }] });
    expect(container.querySelectorAll('[title]')).toHaveLength(0);
  });
});
