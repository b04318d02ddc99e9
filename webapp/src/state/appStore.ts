import type { Session } from '../auth/authClient';
import { createSendOutbox, type SendOutbox } from './sendOutbox';
import { readStoredSettings, writeStoredSetting, type StoredSettings } from './storedSettings';

export interface AppState {
  session: Session;
  settings: StoredSettings;
  // A capture session runs, as far as the front end knows.
  isRecording: boolean;
}

// The one owner of what the panels share. Reads are synchronous, so event
// listeners registered once always see the latest values.
export interface AppStore {
  getState(): AppState;
  subscribe(listener: () => void): () => void;
  setSession(session: Session): void;
  setSetting<K extends keyof StoredSettings>(key: K, value: StoredSettings[K]): void;
  setRecording(recording: boolean): void;
  readonly outbox: SendOutbox;
}

export function createAppStore(session: Session, settings: StoredSettings = readStoredSettings()): AppStore {
  let state: AppState = { session, settings, isRecording: false };
  const listeners = new Set<() => void>();
  const update = (patch: Partial<AppState>) => {
    state = { ...state, ...patch };
    for (const listener of [...listeners]) listener();
  };
  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    setSession(next) {
      if (next !== state.session) update({ session: next });
    },
    setSetting(key, value) {
      writeStoredSetting(key, value);
      if (state.settings[key] !== value) update({ settings: { ...state.settings, [key]: value } });
    },
    setRecording(recording) {
      if (recording !== state.isRecording) update({ isRecording: recording });
    },
    outbox: createSendOutbox(),
  };
}
