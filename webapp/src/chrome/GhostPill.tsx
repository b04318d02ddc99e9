import { Eye } from 'lucide-react';
import { startWindowDrag } from '../chat/frame/startWindowDrag';

// The shrunk window: the whole pill moves the window, its button restores it.
export function GhostPill({ isRecording, onShow }: { isRecording: boolean; onShow: () => void }) {
  return (
    <div data-testid="ghost-pill" className="absolute inset-0 flex items-center justify-center"
      onMouseDown={(event) => startWindowDrag(event, 'button')}>
      <div className="flex h-full w-full items-center justify-center rounded-full border border-white/10 bg-neutral-900/80 shadow-lg backdrop-blur-md">
        <button type="button" aria-label="Show app" data-tip="Show app" onClick={onShow}
          className="relative flex h-7 w-7 items-center justify-center rounded-full text-yellow-400 hover:bg-yellow-400/15">
          <Eye size={16} />
          {isRecording && <span className="absolute right-0.5 top-0.5 h-1.5 w-1.5 animate-pulse rounded-full bg-red-500" />}
        </button>
      </div>
    </div>
  );
}
