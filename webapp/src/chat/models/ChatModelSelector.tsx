import { useState } from 'react';
import { VISIBLE_MODELS } from '../../service';
import { ModelSelector } from './ModelSelector';

const CHOICES = VISIBLE_MODELS.map(({ id, name, description }) => ({ id, name, description, available: true }));

// The chat panel's selector: the visible models, the list open or closed here.
export function ChatModelSelector({ selectedModel, onSelectModel }: { selectedModel: string; onSelectModel: (id: string) => void }) {
  const [modelMenuOpen, setModelMenuOpen] = useState(false);
  return (
    <ModelSelector models={CHOICES} selectedId={selectedModel} isOpen={modelMenuOpen} dropdownWidth="w-56"
      onToggle={() => setModelMenuOpen((open) => !open)}
      onSelect={(id) => {
        onSelectModel(id);
        setModelMenuOpen(false);
      }}
      triggerIcon={<span className="h-1.5 w-1.5 rounded-full bg-violet-500" aria-hidden />} />
  );
}
