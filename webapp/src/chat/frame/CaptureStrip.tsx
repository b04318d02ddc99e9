interface Props {
  captures: readonly string[];
  onRemove: (index: number) => void;
  onClear: () => void;
  onPreview: (image: string) => void;
}

// The captures waiting for the next send.
export function CaptureStrip({ captures, onRemove, onClear, onPreview }: Props) {
  if (captures.length === 0) return null;
  return (
    <div data-testid="capture-strip" className="flex items-center gap-2 overflow-x-auto border-t border-[var(--ghost-border,rgba(255,255,255,0.08))] px-4 py-2">
      <span className="shrink-0 text-xs text-amber-400">📸 {captures.length}</span>
      {captures.map((image, index) => (
        <div key={index} className="group relative shrink-0">
          <button type="button" aria-label={`View capture ${index + 1} full size`} onClick={() => onPreview(image)}>
            <img src={`data:image/png;base64,${image}`} alt={`Capture ${index + 1}`} className="h-16 rounded" />
          </button>
          <button type="button" aria-label={`Remove capture ${index + 1}`} onClick={() => onRemove(index)}
            className="absolute right-0.5 top-0.5 hidden h-4 w-4 items-center justify-center rounded-full bg-red-500 text-[9px] text-white group-hover:flex">
            ✕
          </button>
        </div>
      ))}
      <button type="button" aria-label="Discard captures" data-tip="Discard captures" onClick={onClear}
        className="shrink-0 text-xs text-zinc-400">
        ✕
      </button>
    </div>
  );
}
