import { useCallback, useEffect, useRef, useState } from 'react';
import { listen } from '../shell/event';
import { openUrl } from '../shell/opener';
import { authClient } from './authClient';
import { OAUTH_REDIRECT_URL } from './authSettings';
import { callbackCode } from './callbackUrl';
import { errorMessage } from './errorMessage';
import { readCodeVerifier, restoreCodeVerifier } from './secureSessionStorage';

const BROWSER_WAIT_MS = 120_000;
const GOOGLE_FAILED = 'Google sign-in failed';
export const NO_CODE_MSG = 'No sign-in code found in callback URL';

interface Notices {
  setErrorText(text: string): void;
  setInfoText(text: string): void;
}

// A browser sign-in started here and not yet completed.
interface PendingSignIn {
  url: string;
  verifier: string | null;
}

// Google sign-in in the system browser, completed by the `deep-link-auth`
// callback. Any program can open a velkaro:// URL, so a callback counts only
// while a sign-in started from this window waits, and only through its code,
// which the service exchanges against this sign-in's verifier. A callback that
// fails leaves the sign-in waiting for the genuine one; cancelling or timing
// out only ends the visible wait. Starting again while one waits reopens the
// same sign-in, so either browser tab can complete it.
export function useBrowserSignIn({ setErrorText, setInfoText }: Notices) {
  const [waitingForBrowser, setWaitingForBrowser] = useState(false);
  const pending = useRef<PendingSignIn | null>(null);
  // Callbacks are handled one at a time: each puts the verifier back first.
  const callbacks = useRef<Promise<void>>(Promise.resolve());

  useEffect(() => {
    if (!waitingForBrowser) return undefined;
    const browserTimer = setTimeout(() => {
      setWaitingForBrowser(false);
      setErrorText('Sign-in timed out. Try again.');
      setInfoText('');
    }, BROWSER_WAIT_MS);
    return () => clearTimeout(browserTimer);
  }, [waitingForBrowser, setErrorText, setInfoText]);

  const completeSignIn = useCallback(async (url: string) => {
    const signIn = pending.current;
    if (!signIn) {
      console.warn('[auth] Sign-in callback ignored: no sign-in from this window is waiting');
      return;
    }
    setWaitingForBrowser(true);
    setErrorText('');
    try {
      const code = callbackCode(url);
      if (!code) throw new Error(NO_CODE_MSG);
      if (signIn.verifier !== null) await restoreCodeVerifier(signIn.verifier);
      const { error } = await authClient.auth.exchangeCodeForSession(code);
      if (error) throw error;
      if (pending.current === signIn) pending.current = null;
      console.log('[auth] Session established via code exchange');
    } catch (error) {
      console.error('[auth] Deep link auth error:', error);
      setErrorText(errorMessage(error, GOOGLE_FAILED));
    }
    setWaitingForBrowser(false);
  }, [setErrorText]);

  useEffect(() => {
    let active = true;
    let unlisten: (() => void) | undefined;
    const onCallback = (url: string) => {
      console.log('[auth] Sign-in callback received');
      callbacks.current = callbacks.current.then(() => (active ? completeSignIn(url) : undefined));
    };
    void listen<string>('deep-link-auth', (event) => onCallback(String(event.payload)))
      .then((stop) => {
        if (active) unlisten = stop;
        else stop();
      })
      .catch((error: unknown) => console.error('[auth] Could not listen for sign-in callbacks:', error));
    return () => {
      active = false;
      unlisten?.();
    };
  }, [completeSignIn]);

  const startGoogleSignIn = useCallback(async () => {
    setWaitingForBrowser(true);
    setErrorText('');
    try {
      if (!pending.current) {
        const { data, error } = await authClient.auth.signInWithOAuth({
          provider: 'google',
          options: { redirectTo: OAUTH_REDIRECT_URL, skipBrowserRedirect: true },
        });
        if (error) throw error;
        if (!data?.url) return;
        pending.current = { url: data.url, verifier: await readCodeVerifier() };
      }
      await openUrl(pending.current.url);
      setInfoText("Complete sign-in in your browser. You'll be redirected back automatically.");
    } catch (error) {
      pending.current = null;
      setErrorText(errorMessage(error, GOOGLE_FAILED));
      setWaitingForBrowser(false);
    }
  }, [setErrorText, setInfoText]);

  const cancelBrowserWait = useCallback(() => {
    setWaitingForBrowser(false);
    setErrorText('');
    setInfoText('');
  }, [setErrorText, setInfoText]);

  return { waitingForBrowser, startGoogleSignIn, cancelBrowserWait };
}
