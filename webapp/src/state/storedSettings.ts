import type { ContextFile } from '../conversation';
import {
  getContextFiles, getJobDescription, getSystemPrompt, getVocabulary,
  setContextFiles, setJobDescription, setSystemPrompt, setVocabulary,
} from '../service/storedContext';
import { parseStoredMode, type CaptureMode } from './captureModes';

export const MODE_KEY = 'transcriber-mode';
export const SELECTED_ROLE_KEY = 'ai-selected-role';
export const HANDS_FREE_BUFFER_KEY = 'hands-free-buffer';
export const DEFAULT_HANDS_FREE_BUFFER = '1500';

// The settings kept in local storage, as the panels see them.
export interface StoredSettings {
  mode: CaptureMode;
  systemPrompt: string;
  jobDescription: string;
  contextFiles: readonly ContextFile[];
  vocabulary: string;
  selectedRole: string;
  handsFreeBuffer: string;
}

const readText = (key: string, fallback = '') => localStorage.getItem(key) ?? fallback;

// One row per setting: how it is read and how a change is written.
const ACCESSORS: { [K in keyof StoredSettings]: { read: () => StoredSettings[K]; write: (value: StoredSettings[K]) => void } } = {
  mode: { read: () => parseStoredMode(localStorage.getItem(MODE_KEY)), write: (v) => localStorage.setItem(MODE_KEY, v) },
  systemPrompt: { read: getSystemPrompt, write: setSystemPrompt },
  jobDescription: { read: getJobDescription, write: setJobDescription },
  contextFiles: { read: getContextFiles, write: setContextFiles },
  vocabulary: { read: getVocabulary, write: setVocabulary },
  selectedRole: { read: () => readText(SELECTED_ROLE_KEY), write: (v) => localStorage.setItem(SELECTED_ROLE_KEY, v) },
  handsFreeBuffer: {
    read: () => readText(HANDS_FREE_BUFFER_KEY, DEFAULT_HANDS_FREE_BUFFER),
    write: (v) => localStorage.setItem(HANDS_FREE_BUFFER_KEY, v),
  },
};

export function readStoredSettings(): StoredSettings {
  return Object.fromEntries(Object.entries(ACCESSORS).map(([key, { read }]) => [key, read()])) as unknown as StoredSettings;
}

export function writeStoredSetting<K extends keyof StoredSettings>(key: K, value: StoredSettings[K]): void {
  try {
    ACCESSORS[key].write(value);
  } catch (error) {
    console.error(`[settings] could not store ${key}:`, error);
  }
}
