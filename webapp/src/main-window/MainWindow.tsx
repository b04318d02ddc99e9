import type { ReactNode } from 'react';
import { ChatPanel } from '../chat/ChatPanel';
import { useAppState } from '../state/AppState';
import { useCaptureSession } from './useCaptureSession';
import { useSendComposition } from './useSendComposition';

export interface MainWindowProps {
  onLogout: () => void;
  // The window chrome; until it is given, a plain account row.
  titleBar?: (state: { userEmail: string; isRecording: boolean; onLogout: () => void }) => ReactNode;
  resizeHandles?: ReactNode;
}

function AccountRow({ userEmail, onLogout }: { userEmail: string; onLogout: () => void }) {
  return (
    <div className="flex items-center justify-end gap-2 px-4 pt-2 text-xs text-[var(--text-secondary,#a1a1aa)]">
      <span>{userEmail}</span>
      <button type="button" onClick={onLogout} className="rounded border border-white/20 px-2 py-0.5">Log Out</button>
    </div>
  );
}

// The signed-in application view: capture session control around the
// chat panel. Shared state lives in the AppStateProvider above it.
export function MainWindow({ onLogout, titleBar, resizeHandles }: MainWindowProps) {
  const userEmail = useAppState((s) => s.session.user?.email ?? '');
  const capture = useCaptureSession();
  const composer = useSendComposition(capture);
  const chrome = { userEmail, isRecording: capture.isRecording, onLogout };
  return (
    <main data-testid="main-window"
      className="relative flex h-screen w-screen flex-col overflow-hidden rounded-3xl bg-[var(--app-bg,#171717)] text-[var(--app-text,#f5f5f5)]">
      {titleBar ? titleBar(chrome) : <AccountRow {...chrome} />}
      <ChatPanel capture={capture} onSkip={composer.onSkip} onClearTranscript={composer.onClearTranscript} />
      {resizeHandles}
    </main>
  );
}
