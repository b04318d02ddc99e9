import type { ContextFile } from '../conversation';
import { parseHandsFreeBuffer } from '../handsFree/timing';

const SYSTEM_PROMPT_KEY = 'ai-system-prompt';
const JOB_DESCRIPTION_KEY = 'ai-job-description';
const CONTEXT_FILES_KEY = 'ai-context-files';
const VOCABULARY_KEY = 'deepgram-vocabulary-custom';
const HANDS_FREE_BUFFER_KEY = 'hands-free-buffer';

const read = (key: string) => localStorage.getItem(key) ?? '';

export const getSystemPrompt = () => read(SYSTEM_PROMPT_KEY);
export const setSystemPrompt = (text: string) => localStorage.setItem(SYSTEM_PROMPT_KEY, text);
export const getJobDescription = () => read(JOB_DESCRIPTION_KEY);
export const setJobDescription = (text: string) => localStorage.setItem(JOB_DESCRIPTION_KEY, text);
export const getVocabulary = () => read(VOCABULARY_KEY);
export const setVocabulary = (text: string) => localStorage.setItem(VOCABULARY_KEY, text);

// The hands-free base delay in ms; absent or not a number reads as the default.
export const getHandsFreeBuffer = () => parseHandsFreeBuffer(localStorage.getItem(HANDS_FREE_BUFFER_KEY));
export const setHandsFreeBuffer = (ms: string) => localStorage.setItem(HANDS_FREE_BUFFER_KEY, ms);

const isContextFile = (entry: unknown): entry is ContextFile =>
  typeof entry === 'object' && entry !== null &&
  typeof (entry as ContextFile).name === 'string' && typeof (entry as ContextFile).content === 'string';

// Text that is not a JSON list reads as none, and entries that are not
// {name, content} texts are dropped: they would break every later send.
export function getContextFiles(): ContextFile[] {
  try {
    const list: unknown = JSON.parse(read(CONTEXT_FILES_KEY));
    return Array.isArray(list) ? list.filter(isContextFile) : [];
  } catch {
    return [];
  }
}

export function setContextFiles(files: readonly ContextFile[]): void {
  localStorage.setItem(CONTEXT_FILES_KEY, JSON.stringify(files));
}
