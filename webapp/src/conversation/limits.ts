// Size caps, in UTF-16 code units.
export const MAX_CONTEXT_CHARS = 28000;
export const MAX_SYSTEM_PROMPT_CHARS = 2000;
export const MAX_JD_CHARS = 3000;
export const MAX_FILE_CHARS = 20000;
export const MAX_FILES = 1;
