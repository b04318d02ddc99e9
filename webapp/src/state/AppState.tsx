import { createContext, useContext, useEffect, useState, useSyncExternalStore, type ReactNode } from 'react';
import type { Session } from '../auth/authClient';
import { invokeCommand } from '../shell/commands';
import { createAppStore, type AppState, type AppStore } from './appStore';

const StoreContext = createContext<AppStore | null>(null);

export function useAppStore(): AppStore {
  const store = useContext(StoreContext);
  if (!store) throw new Error('useAppStore outside AppStateProvider');
  return store;
}

export function useAppState<T>(select: (state: AppState) => T): T {
  const store = useAppStore();
  return useSyncExternalStore(store.subscribe, () => select(store.getState()));
}

// Holds the signed-in session; every new access token goes to the back end
// so a long capture session reconnects with a fresh one.
export function AppStateProvider({ session, children, store: given }: { session: Session; children: ReactNode; store?: AppStore }) {
  const [store] = useState(() => given ?? createAppStore(session));
  useEffect(() => store.setSession(session), [store, session]);
  const token = useSyncExternalStore(store.subscribe, () => store.getState().session.access_token);
  useEffect(() => {
    invokeCommand('set_audio_token', { token }).catch((error: unknown) => console.error('[audio] token update failed:', error));
  }, [token]);
  // The mode is written back at every start, also when it was read as the default.
  useEffect(() => store.setSetting('mode', store.getState().settings.mode), [store]);
  return <StoreContext.Provider value={store}>{children}</StoreContext.Provider>;
}
