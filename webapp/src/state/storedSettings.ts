import type { ContextFile } from '../conversation';
import {
  getContextFiles, getJobDescription, getSystemPrompt, getVocabulary,
  setContextFiles, setJobDescription, setSystemPrompt, setVocabulary,
} from '../service/storedContext';
import { parseStoredMode, type CaptureMode } from './captureModes';

export const MODE_KEY = 'transcriber-mode';
export const SELECTED_ROLE_KEY = 'ai-selected-role';

// The settings kept in local storage that the panels share. The hands-free
// delay is not among them: the settings panel and the timing read it there.
export interface StoredSettings {
  mode: CaptureMode;
  systemPrompt: string;
  jobDescription: string;
  contextFiles: readonly ContextFile[];
  vocabulary: string;
  selectedRole: string;
}

const readText = (key: string) => localStorage.getItem(key) ?? '';

// One row per setting: how it is read and how a change is written.
const ACCESSORS: { [K in keyof StoredSettings]: { read: () => StoredSettings[K]; write: (value: StoredSettings[K]) => void } } = {
  mode: { read: () => parseStoredMode(localStorage.getItem(MODE_KEY)), write: (v) => localStorage.setItem(MODE_KEY, v) },
  systemPrompt: { read: getSystemPrompt, write: setSystemPrompt },
  jobDescription: { read: getJobDescription, write: setJobDescription },
  contextFiles: { read: getContextFiles, write: setContextFiles },
  vocabulary: { read: getVocabulary, write: setVocabulary },
  selectedRole: { read: () => readText(SELECTED_ROLE_KEY), write: (v) => localStorage.setItem(SELECTED_ROLE_KEY, v) },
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
