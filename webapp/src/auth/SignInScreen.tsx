import { useEffect, useState, type FormEvent, type MouseEvent } from 'react';
import { SESSION_EXPIRED_MSG } from '../service/errors';
import { quitApp } from '../shell/process';
import { getCurrentWindow } from '../shell/window';
import { authClient } from './authClient';
import { errorMessage } from './errorMessage';
import { GoogleLogo } from './GoogleLogo';
import {
  clearSessionExpiredNotice, clearSignedOutHereOnlyNotice, sessionExpiredNoticePending,
  SIGNED_OUT_HERE_ONLY_MSG, signedOutHereOnlyNoticePending,
} from './sessionEnd';
import { clearStoredSessionKeptNotice, STORED_SESSION_KEPT_MSG, storedSessionKeptNoticePending } from './secureSessionStorage';
import { useBrowserSignIn } from './useBrowserSignIn';

const MIN_PASSWORD_LENGTH = 6;

// The window is frameless: a press anywhere but on a control moves it.
function dragWindow(event: MouseEvent) {
  if (event.button !== 0) return;
  if ((event.target as Element).closest('button, input, a, .no-drag')) return;
  void getCurrentWindow().startDragging().catch(() => {});
}

export function SignInScreen() {
  const [isSignUp, setIsSignUp] = useState(false);
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [errorText, setErrorText] = useState(() => (sessionExpiredNoticePending() ? SESSION_EXPIRED_MSG : ''));
  const [infoText, setInfoText] = useState(() => [
    signedOutHereOnlyNoticePending() && SIGNED_OUT_HERE_ONLY_MSG,
    storedSessionKeptNoticePending() && STORED_SESSION_KEPT_MSG,
  ].filter(Boolean).join(' '));
  const [busy, setBusy] = useState(false);
  const { waitingForBrowser, startGoogleSignIn, cancelBrowserWait } = useBrowserSignIn({ setErrorText, setInfoText });

  // The notices of how the last session ended show once.
  useEffect(() => {
    clearSessionExpiredNotice();
    clearSignedOutHereOnlyNotice();
    clearStoredSessionKeptNotice();
  }, []);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    // The field's own check shows the hint; this keeps a short password from
    // being sent wherever that check does not run.
    if (password.length < MIN_PASSWORD_LENGTH) return;
    setErrorText('');
    setInfoText('');
    setBusy(true);
    try {
      if (isSignUp) {
        const { error } = await authClient.auth.signUp({ email, password });
        if (error) throw error;
        setInfoText('Account created! Check your email for a confirmation link, or log in if email confirmation is disabled.');
      } else {
        const { error } = await authClient.auth.signInWithPassword({ email, password });
        if (error) throw error;
      }
    } catch (error) {
      setErrorText(errorMessage(error, 'Authentication failed'));
    }
    setBusy(false);
  };

  const switchMode = () => {
    setIsSignUp((value) => !value);
    setErrorText('');
    setInfoText('');
  };

  const field = 'w-full rounded-lg border border-white/10 bg-black/30 px-3 py-2 text-sm outline-none focus:border-white/30';
  return (
    <div
      onMouseDown={dragWindow}
      className="flex h-screen w-screen flex-col overflow-hidden rounded-3xl bg-[var(--app-bg,#171717)] text-[var(--app-text,#f5f5f5)]"
    >
      <div className="flex items-center justify-between px-4 py-2">
        <span className="text-xs font-semibold uppercase tracking-widest opacity-70">Velkaro</span>
        <button type="button" aria-label="Quit" data-tip="Quit" onClick={quitApp}
          className="h-3 w-3 rounded-full bg-red-500" />
      </div>
      <div className="flex flex-1 flex-col items-center justify-center px-8">
        <div className="w-full max-w-xs space-y-4">
          <div className="text-center">
            <h1 className="text-xl font-semibold">{isSignUp ? 'Create Account' : 'Welcome Back'}</h1>
            <p className="text-sm opacity-70">{isSignUp ? 'Sign up to get started' : 'Log in to continue'}</p>
          </div>
          <button type="button" onClick={() => void startGoogleSignIn()} disabled={waitingForBrowser || busy}
            className="flex w-full items-center justify-center gap-2 rounded-lg bg-white px-3 py-2 text-sm font-medium text-neutral-900 disabled:opacity-60">
            <GoogleLogo />
            {waitingForBrowser ? 'Waiting for Google sign-in…' : 'Continue with Google'}
          </button>
          {waitingForBrowser && (
            <div className="text-center">
              <button type="button" onClick={cancelBrowserWait} className="text-xs underline opacity-70">cancel</button>
            </div>
          )}
          <div className="flex items-center gap-3 text-xs opacity-60">
            <span className="h-px flex-1 bg-current" />or<span className="h-px flex-1 bg-current" />
          </div>
          <form onSubmit={(event) => void submit(event)} className="space-y-3">
            <label className="block space-y-1 text-xs">
              <span>Email</span>
              <input type="email" required value={email} onChange={(event) => setEmail(event.target.value)}
                className={field} />
            </label>
            <label className="block space-y-1 text-xs">
              <span>Password</span>
              <input type="password" required minLength={MIN_PASSWORD_LENGTH} value={password}
                onChange={(event) => setPassword(event.target.value)} className={field} />
            </label>
            {errorText && <p role="alert" className="text-xs text-red-400">{errorText}</p>}
            {infoText && <p role="status" className="text-xs text-green-400">{infoText}</p>}
            <button type="submit" disabled={busy || waitingForBrowser}
              className="w-full rounded-lg bg-blue-600 px-3 py-2 text-sm font-medium text-white disabled:opacity-60">
              {isSignUp ? (busy ? 'Creating account…' : 'Sign Up') : (busy ? 'Logging in…' : 'Log In')}
            </button>
          </form>
          <p className="text-center text-xs opacity-70">
            {isSignUp ? 'Already have an account?' : "Don't have an account?"}{' '}
            <button type="button" onClick={switchMode} className="underline">{isSignUp ? 'Log In' : 'Sign Up'}</button>
          </p>
        </div>
      </div>
    </div>
  );
}
