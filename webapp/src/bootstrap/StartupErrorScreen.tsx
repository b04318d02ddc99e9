import { WEB_DOMAIN } from '../config';
import { quitApp } from '../shell/process';

export function StartupErrorScreen() {
  return (
    <div
      role="alert"
      className="flex h-screen w-screen flex-col items-center justify-center gap-4 rounded-3xl bg-neutral-900 p-8 text-center text-neutral-100"
    >
      <h1 className="text-lg font-semibold">Velkaro couldn’t start</h1>
      <p className="max-w-sm text-sm text-neutral-300">
        Try reopening the app. If this continues, download the latest version from {WEB_DOMAIN}.
      </p>
      <div className="flex gap-3">
        <button
          type="button"
          className="rounded-lg bg-neutral-100 px-4 py-1.5 text-sm font-medium text-neutral-900"
          onClick={() => window.location.reload()}
        >
          Try again
        </button>
        <button
          type="button"
          className="rounded-lg border border-neutral-600 px-4 py-1.5 text-sm font-medium"
          onClick={quitApp}
        >
          Quit
        </button>
      </div>
    </div>
  );
}
