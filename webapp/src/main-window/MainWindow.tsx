import { ChatPanel } from '../chat/ChatPanel';
import { GhostPill } from '../chrome/GhostPill';
import { ResizeHandles } from '../chrome/ResizeHandles';
import { ShortcutsOverlay } from '../chrome/ShortcutsOverlay';
import { TitleBar } from '../chrome/TitleBar';
import { OnboardingTour } from '../chrome/Tour';
import type { Updater } from '../chrome/updates';
import { useAppState } from '../state/AppState';
import { useCaptureSession } from './useCaptureSession';
import { useSendComposition } from './useSendComposition';
import { useWindowPresentation } from './useWindowPresentation';

export interface MainWindowProps {
  onLogout: () => void;
  updater?: Updater;
}

// The signed-in application view: capture session control around the
// chat panel, in the window's own chrome. Shared state lives in the
// AppStateProvider above it.
export function MainWindow({ onLogout, updater }: MainWindowProps) {
  const userEmail = useAppState((s) => s.session.user?.email ?? '');
  const capture = useCaptureSession();
  const composer = useSendComposition(capture);
  const view = useWindowPresentation(capture.snipActive);
  // Log Out ends a running session: as the window's own stop, so that its end
  // is not shown as unexpected while the sign-out is under way.
  const logOut = () => {
    if (capture.isRecording) capture.onStopInterview();
    onLogout();
  };
  return (
    <main data-testid="main-window" style={{ opacity: view.contentOpacity, transition: 'opacity 120ms ease-out' }}
      className="relative h-full w-full overflow-hidden rounded-3xl text-[var(--text-primary)]">
      {!view.ghostMode && <ResizeHandles />}
      <OnboardingTour ready={!view.ghostMode} />
      {view.ghostMode && <GhostPill isRecording={capture.isRecording} onShow={view.onGhostToggle} />}
      {/* No backdrop blur: the window is transparent and nothing of the page
          lies behind the panel, so it would blur nothing, yet it makes every
          repaint (each blink of the field's caret) cost a blur of the window. */}
      <div data-testid="main-panel" style={{ display: view.ghostMode ? 'none' : undefined }}
        className="relative flex h-full w-full flex-col overflow-hidden rounded-3xl border border-white/10 bg-[var(--panel-bg)] shadow-2xl outline outline-1 outline-[var(--ghost-border)]">
        <TitleBar ghostMode={view.ghostMode} onGhostToggle={view.onGhostToggle} invisible={view.invisible}
          onInvisibilityToggle={view.onInvisibilityToggle} userEmail={userEmail} onLogout={logOut}
          isRecording={capture.isRecording} onShowShortcuts={view.onShowShortcuts} updater={updater} />
        <ChatPanel capture={capture} onSkip={composer.onSkip} onClearTranscript={composer.onClearTranscript}
          fontSize={view.fontSize} onFontSizeChange={view.setFontSize} opacity={view.opacity}
          onOpacityChange={view.setOpacity} onShowShortcuts={view.onShowShortcuts} />
        <ShortcutsOverlay visible={view.shortcutsVisible} onClose={view.closeShortcuts} />
      </div>
    </main>
  );
}
