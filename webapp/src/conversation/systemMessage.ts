import { VELK_MODE_BLOCK } from './blocks';
import { MAX_CONTEXT_CHARS } from './limits';
import type { ContextFile } from './types';

function contextFileKind(name: string): string {
  const lower = name.toLowerCase();
  if (lower.includes('resume') || lower.includes('cv')) return 'RESUME';
  if (lower.includes('cover')) return 'COVER LETTER';
  return 'CONTEXT FILE';
}

// The system message of a chat request: the user's prompt, then the
// interview-mode rules, the job description and the context files, cut to
// the context cap.
export function buildSystemMessage(
  systemPrompt: string,
  contextFiles: readonly ContextFile[],
  jobDescription: string,
  velkMode: boolean,
): string {
  let text = systemPrompt.trim();
  const append = (block: string) => {
    text = text === '' ? block : `${text}\n\n${block}`;
  };
  if (velkMode) append(VELK_MODE_BLOCK);
  if (jobDescription.trim() !== '') append(`[JOB DESCRIPTION]\n${jobDescription.trim()}`);
  for (const file of contextFiles) {
    append(`[${contextFileKind(file.name)}: ${file.name}]\n${file.content}`);
  }
  if (text.length > MAX_CONTEXT_CHARS) {
    console.warn(`[ai] System message truncated: ${text.length} → ${MAX_CONTEXT_CHARS} chars`);
    text = text.slice(0, MAX_CONTEXT_CHARS);
  }
  return text;
}
