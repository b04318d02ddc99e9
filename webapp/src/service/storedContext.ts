import type { ContextFile } from '../conversation';

const SYSTEM_PROMPT_KEY = 'ai-system-prompt';
const JOB_DESCRIPTION_KEY = 'ai-job-description';
const CONTEXT_FILES_KEY = 'ai-context-files';
const VOCABULARY_KEY = 'deepgram-vocabulary-custom';

const read = (key: string) => localStorage.getItem(key) ?? '';

export const getSystemPrompt = () => read(SYSTEM_PROMPT_KEY);
export const setSystemPrompt = (text: string) => localStorage.setItem(SYSTEM_PROMPT_KEY, text);
export const getJobDescription = () => read(JOB_DESCRIPTION_KEY);
export const setJobDescription = (text: string) => localStorage.setItem(JOB_DESCRIPTION_KEY, text);
export const getVocabulary = () => read(VOCABULARY_KEY);
export const setVocabulary = (text: string) => localStorage.setItem(VOCABULARY_KEY, text);

// A stored list is used as stored; text that is not a JSON list reads as none.
export function getContextFiles(): ContextFile[] {
  try {
    const list: unknown = JSON.parse(read(CONTEXT_FILES_KEY));
    return Array.isArray(list) ? (list as ContextFile[]) : [];
  } catch {
    return [];
  }
}

export function setContextFiles(files: readonly ContextFile[]): void {
  localStorage.setItem(CONTEXT_FILES_KEY, JSON.stringify(files));
}
