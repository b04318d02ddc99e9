import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { ChatModelSelector } from './ChatModelSelector';
import { ModelSelector, type SelectableModel } from './ModelSelector';

const MODELS: SelectableModel[] = [
  { id: 'fast', name: 'Fast', description: 'quick', available: true },
  { id: 'pro', name: 'Pro', description: 'smart', available: false },
  { id: 'plain', name: 'Plain', description: 'no dot' },
];

function renderSelector(props: Partial<Parameters<typeof ModelSelector>[0]> = {}) {
  const onToggle = vi.fn();
  const onSelect = vi.fn();
  const view = render(
    <div>
      <p>outside</p>
      <ModelSelector models={MODELS} selectedId="fast" isOpen onToggle={onToggle} onSelect={onSelect} {...props} />
    </div>,
  );
  return { ...view, onToggle, onSelect };
}

const options = () => [...document.querySelectorAll('[role=option]')];
const option = (name: string) => options().find((row) => row.textContent?.startsWith(name))!;

describe('ModelSelector', () => {
  it('shows each model with its state', () => {
    renderSelector();
    expect(document.querySelector('[aria-haspopup=listbox]')!).toHaveAttribute('aria-expanded', 'true');
    expect(options().map((row) => row.textContent)).toEqual(['Fastquick', 'Prosmart', 'Plainno dot']);
    expect(option('Fast')).toHaveAttribute('aria-selected', 'true');
    expect(option('Fast').querySelector('[data-available=true]')).not.toBeNull();
    expect(option('Pro').querySelector('[data-available=false]')).not.toBeNull();
    expect(option('Plain').querySelector('[data-available]')).toBeNull();
    expect(option('Pro').querySelector('button')).toBeDisabled();
  });

  it.each([
    { name: 'a click on another row selects it', act: () => fireEvent.click(option('Plain').querySelector('button')!), select: ['plain'], toggles: 0 },
    { name: 'an unavailable row ignores clicks', act: () => fireEvent.click(option('Pro').querySelector('button')!), select: [], toggles: 0 },
    { name: 'a press outside closes', act: () => fireEvent.mouseDown(screen.getByText('outside')), select: [], toggles: 1 },
    { name: 'a press inside does not close', act: () => fireEvent.mouseDown(option('Plain')), select: [], toggles: 0 },
    { name: 'the button toggles', act: () => fireEvent.click(document.querySelector('[aria-haspopup=listbox]')!), select: [], toggles: 1 },
  ])('$name', ({ act, select, toggles }) => {
    const { onSelect, onToggle } = renderSelector();
    act();
    expect(onSelect.mock.calls.map(([id]) => id)).toEqual(select);
    expect(onToggle).toHaveBeenCalledTimes(toggles);
  });

  it('listens for outside presses only while open', () => {
    const { onToggle } = renderSelector({ isOpen: false });
    expect(document.querySelector('[role=listbox]')).toBeNull();
    fireEvent.mouseDown(screen.getByText('outside'));
    expect(onToggle).not.toHaveBeenCalled();
  });
});

describe('ChatModelSelector', () => {
  it('offers the visible models, selects one and closes', async () => {
    const onSelectModel = vi.fn();
    render(<ChatModelSelector selectedModel="fast" onSelectModel={onSelectModel} />);
    fireEvent.click(document.querySelector('[aria-haspopup=listbox]')!);
    expect(options().map((row) => row.textContent?.split('⚡')[0].split('🧠')[0])).toEqual(['Fast', 'Pro']);
    fireEvent.click(option('Pro').querySelector('button')!);
    expect(onSelectModel).toHaveBeenCalledWith('pro');
    await waitFor(() => expect(document.querySelector('[role=listbox]')).toBeNull());
  });
});
