import { AnimatePresence, motion } from 'framer-motion';
import { Check, ChevronDown } from 'lucide-react';
import { useEffect, useRef, type ReactNode } from 'react';

export interface SelectableModel {
  id: string;
  name: string;
  description: string;
  available?: boolean;
}

export interface ModelSelectorProps {
  models: readonly SelectableModel[];
  selectedId: string;
  isOpen: boolean;
  onToggle: () => void;
  onSelect: (id: string) => void;
  triggerIcon?: ReactNode;
  dropdownWidth?: string;
}

// The model button of the header row and its list.
export function ModelSelector({ models, selectedId, isOpen, onToggle, onSelect, triggerIcon, dropdownWidth = 'w-64' }: ModelSelectorProps) {
  const root = useRef<HTMLDivElement>(null);
  const toggle = useRef(onToggle);
  useEffect(() => {
    toggle.current = onToggle;
  });

  // A press anywhere else closes the list; the listener exists only while it is open.
  useEffect(() => {
    if (!isOpen) return;
    const onMouseDown = (event: MouseEvent) => {
      if (root.current && event.target instanceof Node && !root.current.contains(event.target)) toggle.current();
    };
    document.addEventListener('mousedown', onMouseDown);
    return () => document.removeEventListener('mousedown', onMouseDown);
  }, [isOpen]);

  const selected = models.find((model) => model.id === selectedId);
  return (
    <div ref={root} className="no-drag relative">
      <button type="button" aria-haspopup="listbox" aria-expanded={isOpen} onClick={onToggle}
        className="flex items-center gap-1.5 rounded-md px-2 py-1 text-xs text-neutral-200 hover:bg-white/5">
        {triggerIcon}
        <span>{selected?.name ?? selectedId}</span>
        <ChevronDown size={12} className={`transition-transform ${isOpen ? 'rotate-180' : ''}`} aria-hidden />
      </button>
      <AnimatePresence>
        {isOpen && (
          <motion.ul key="models" role="listbox" aria-label="Model"
            initial={{ opacity: 0, y: -10 }} animate={{ opacity: 1, y: 0 }} exit={{ opacity: 0, y: -10 }}
            transition={{ duration: 0.15 }}
            className={`absolute left-0 top-full z-50 mt-2 ${dropdownWidth} overflow-hidden rounded-lg border border-[var(--hairline,#ffffff14)] bg-[var(--surface-low,#1c1b1c)] py-1`}
            style={{ boxShadow: '0 8px 32px rgba(0,0,0,0.5)' }}>
            {models.map((model) => {
              const isSelected = model.id === selectedId;
              const disabled = model.available === false;
              return (
                <li key={model.id} role="option" aria-selected={isSelected} aria-disabled={disabled || undefined}>
                  <button type="button" disabled={disabled} onClick={() => onSelect(model.id)}
                    className={`flex w-full items-center gap-2 px-3 py-2 text-left ${disabled ? 'cursor-not-allowed opacity-40' : 'hover:bg-white/5'}`}
                    style={isSelected ? { background: 'rgba(139,92,246,0.08)' } : undefined}>
                    <span className="min-w-0 flex-1">
                      <span className={`block text-xs ${isSelected ? 'text-white' : 'text-neutral-300'}`}>{model.name}</span>
                      <span className="block text-[10px] text-neutral-500">{model.description}</span>
                    </span>
                    {model.available !== undefined && (
                      <span data-available={model.available} aria-hidden
                        className={`h-1.5 w-1.5 rounded-full ${model.available ? 'bg-green-500' : 'bg-neutral-500'}`} />
                    )}
                    {isSelected && <Check size={12} className="text-violet-400" aria-label="selected" />}
                  </button>
                </li>
              );
            })}
          </motion.ul>
        )}
      </AnimatePresence>
    </div>
  );
}
