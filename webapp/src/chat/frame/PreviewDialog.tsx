import { useEffect } from 'react';

// A capture at full size over the whole window.
export function PreviewDialog({ image, onClose }: { image: string | null; onClose: () => void }) {
  useEffect(() => {
    if (image === null) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [image, onClose]);
  if (image === null) return null;
  return (
    <div role="dialog" aria-modal="true" aria-label="Screenshot preview" onClick={onClose}
      className="fixed inset-0 z-50 flex items-center justify-center bg-[rgba(0,0,0,0.88)] p-6">
      <img src={`data:image/png;base64,${image}`} alt="Full-size screenshot preview"
        onClick={(event) => event.stopPropagation()} className="max-h-full max-w-full object-contain" />
      <button type="button" aria-label="Close screenshot preview" onClick={onClose}
        className="absolute right-3 top-3 rounded-full bg-black/60 px-2 text-white">
        ✕
      </button>
    </div>
  );
}
