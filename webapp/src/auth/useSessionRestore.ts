import { useEffect, useState } from 'react';
import { authClient, type Session } from './authClient';

const RESTORE_TIMEOUT_MS = 15_000;

// The stored session at start, then every change of it. A restore that
// fails or takes too long is reported as such; a session notified later
// still wins.
export function useSessionRestore() {
  const [session, setSession] = useState<Session | null>(null);
  const [loading, setLoading] = useState(true);
  const [restoreFailed, setRestoreFailed] = useState(false);

  useEffect(() => {
    let active = true;
    const timer = setTimeout(() => {
      setRestoreFailed(true);
      setLoading(false);
    }, RESTORE_TIMEOUT_MS);

    authClient.auth.getSession().then(
      ({ data, error }) => {
        if (!active) return;
        clearTimeout(timer);
        setSession(data?.session ?? null);
        setRestoreFailed(Boolean(error));
        setLoading(false);
      },
      () => {
        if (!active) return;
        clearTimeout(timer);
        setRestoreFailed(true);
        setLoading(false);
      },
    );

    const { data } = authClient.auth.onAuthStateChange((_event, next) => {
      if (!active) return;
      setSession(next ?? null);
      if (next) {
        clearTimeout(timer);
        setRestoreFailed(false);
        setLoading(false);
      }
    });

    return () => {
      active = false;
      clearTimeout(timer);
      data.subscription.unsubscribe();
    };
  }, []);

  return { session, loading, restoreFailed };
}
