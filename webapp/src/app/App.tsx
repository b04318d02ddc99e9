import { useEffect } from 'react';
import { logOut, stopCaptureSessions } from '../auth/sessionEnd';
import { SignInScreen } from '../auth/SignInScreen';
import { useSessionRestore } from '../auth/useSessionRestore';
import { MainWindow } from '../main-window/MainWindow';
import { restoreWindowLeftInGhostMode } from '../main-window/useWindowPresentation';
import type { Updater } from '../chrome/updates';
import { relaunch } from '../shell';
import { check, downloadAndInstall } from '../shell/updater';
import { AppStateProvider } from '../state/AppState';

function Spinner() {
  return (
    <div className="flex h-screen w-screen items-center justify-center rounded-3xl bg-[var(--app-bg,#171717)]">
      <div role="progressbar" aria-label="Loading"
        className="h-6 w-6 animate-spin rounded-full border-2 border-white/20 border-t-white/80" />
    </div>
  );
}

function RestoreFailed() {
  return (
    <div role="alert"
      className="flex h-screen w-screen flex-col items-center justify-center gap-4 rounded-3xl bg-[var(--app-bg,#171717)] p-8 text-center text-sm text-[var(--app-text,#f5f5f5)]">
      <p>We couldn’t restore your session. Check your connection and try again.</p>
      <button type="button" onClick={() => window.location.reload()}
        className="rounded-lg bg-neutral-100 px-4 py-1.5 font-medium text-neutral-900">
        Try again
      </button>
    </div>
  );
}

const handleLogout = () => {
  logOut().catch((error: unknown) => console.error('[auth] Log out failed:', error));
};

// The signed updater behind the title bar's update stages.
const updater: Updater = { check, downloadAndInstall, restart: relaunch };

// The application view: the signed-in session at start, then the sign-in
// view or the signed-in window as the session comes and goes.
export default function AppRoot() {
  const { session, loading, restoreFailed } = useSessionRestore();
  // A page that starts afresh (a reload, a replaced renderer) cannot see what
  // the one before it left: stop the capture sessions before anything here
  // can start one, and give back a window left as the ghost pill.
  useEffect(() => {
    void stopCaptureSessions();
    restoreWindowLeftInGhostMode().catch((error: unknown) => console.error('[ghost-mode] Error:', error));
  }, []);
  if (loading) return <Spinner />;
  if (restoreFailed) return <RestoreFailed />;
  if (session) {
    return (
      <AppStateProvider session={session}>
        <MainWindow onLogout={handleLogout} updater={updater} />
      </AppStateProvider>
    );
  }
  return <SignInScreen />;
}
