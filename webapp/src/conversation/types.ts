// One turn of a conversation as it is kept and sent. A screenshot request is
// the only place where a user message carries content blocks (see the service
// client); everything kept in a conversation is text.
export interface ChatMessage {
  role: 'user' | 'assistant';
  content: string;
}

// An uploaded document reduced to its text.
export interface ContextFile {
  name: string;
  content: string;
}

// Answer index in the conversation -> the one-line summary of that answer.
export type CondensedSummaries = ReadonlyMap<number, string> | Readonly<Record<number, string>>;

export function condensedSummaryAt(summaries: CondensedSummaries | undefined, index: number): string | undefined {
  if (!summaries) return undefined;
  if (summaries instanceof Map) return summaries.get(index);
  return (summaries as Readonly<Record<number, string>>)[index];
}
