import { useCallback, useEffect, useRef, useState } from 'react';
import { listen } from '../shell/event';
import { openUrl } from '../shell/opener';
import { authClient } from './authClient';
import { OAUTH_REDIRECT_URL } from './authSettings';
import { parseAuthCallback } from './callbackUrl';
import { errorMessage } from './errorMessage';

const BROWSER_WAIT_MS = 120_000;
const GOOGLE_FAILED = 'Google sign-in failed';

interface Notices {
  setErrorText(text: string): void;
  setInfoText(text: string): void;
}

async function completeSignIn(url: string): Promise<void> {
  const callback = parseAuthCallback(url);
  if (callback.kind === 'tokens') {
    const { error } = await authClient.auth.setSession({
      access_token: callback.accessToken,
      refresh_token: callback.refreshToken,
    });
    if (error) throw error;
    console.log('[auth] Session established via deep link');
  } else if (callback.kind === 'code') {
    const { error } = await authClient.auth.exchangeCodeForSession(callback.code);
    if (error) throw error;
    console.log('[auth] Session established via code exchange');
  } else {
    throw new Error('No auth tokens or code found in callback URL');
  }
}

// Google sign-in in the system browser, completed by the `deep-link-auth`
// callback. A callback is taken only while a sign-in started from this
// window awaits one: any program can open a velkaro:// URL, and taking its
// tokens would sign the user into whatever account they name. Cancelling or
// timing out only ends the visible wait; the sign-in itself stays open until
// its callback arrives.
export function useBrowserSignIn({ setErrorText, setInfoText }: Notices) {
  const [waitingForBrowser, setWaitingForBrowser] = useState(false);
  const signInOpen = useRef(false);

  useEffect(() => {
    if (!waitingForBrowser) return undefined;
    const browserTimer = setTimeout(() => {
      setWaitingForBrowser(false);
      setErrorText('Sign-in timed out. Try again.');
      setInfoText('');
    }, BROWSER_WAIT_MS);
    return () => clearTimeout(browserTimer);
  }, [waitingForBrowser, setErrorText, setInfoText]);

  const handleCallback = useCallback(async (url: string) => {
    console.log('[auth] Sign-in callback received');
    if (!signInOpen.current) {
      console.warn('[auth] Sign-in callback ignored: no sign-in from this window is waiting');
      return;
    }
    signInOpen.current = false;
    setWaitingForBrowser(true);
    setErrorText('');
    try {
      await completeSignIn(url);
    } catch (error) {
      console.error('[auth] Deep link auth error:', error);
      setErrorText(errorMessage(error, GOOGLE_FAILED));
    }
    setWaitingForBrowser(false);
  }, [setErrorText]);

  useEffect(() => {
    let active = true;
    let unlisten: (() => void) | undefined;
    void listen<string>('deep-link-auth', (event) => void handleCallback(String(event.payload)))
      .then((stop) => {
        if (active) unlisten = stop;
        else stop();
      })
      .catch((error: unknown) => console.error('[auth] Could not listen for sign-in callbacks:', error));
    return () => {
      active = false;
      unlisten?.();
    };
  }, [handleCallback]);

  const startGoogleSignIn = useCallback(async () => {
    setWaitingForBrowser(true);
    setErrorText('');
    try {
      const { data, error } = await authClient.auth.signInWithOAuth({
        provider: 'google',
        options: { redirectTo: OAUTH_REDIRECT_URL, skipBrowserRedirect: true },
      });
      if (error) throw error;
      if (data?.url) {
        signInOpen.current = true;
        await openUrl(data.url);
        setInfoText("Complete sign-in in your browser. You'll be redirected back automatically.");
      }
    } catch (error) {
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
