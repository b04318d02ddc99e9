import { WEB_DOMAIN } from '../config';
import { quitApp } from '../shell/process';

export function StartupErrorScreen() {
  return (
    <div
      role="alert"
      className="flex h-screen w-screen flex-col items-center justify-center gap-4 rounded-3xl bg-[var(--surface-base)] p-8 text-center text-[var(--text-primary)]"
    >
      <h1 className="text-lg font-semibold">Velkaro couldn’t start</h1>
      <p className="max-w-sm text-sm text-[var(--text-secondary)]">
        Try reopening the app. If this continues, download the latest version from {WEB_DOMAIN}.
      </p>
      <div className="flex gap-3">
        <button
          type="button"
          className="rounded-lg bg-[var(--text-primary)] px-4 py-1.5 text-sm font-medium text-[var(--surface-base)]"
          onClick={() => window.location.reload()}
        >
          Try again
        </button>
        <button
          type="button"
          className="rounded-lg border border-[var(--field-border)] px-4 py-1.5 text-sm font-medium"
          onClick={quitApp}
        >
          Quit
        </button>
      </div>
    </div>
  );
}
