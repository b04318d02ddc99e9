import type { ChatMessage } from '../conversation';

// What the chat panel's frame needs from the conversation.
export interface ConversationPort {
  messages: readonly ChatMessage[];
  isStreaming: boolean;
  queuedCount: number;
  chatError: string | null;
  clearConversation(): void;
  sendText(text: string): void;
  sendImage(images: readonly string[], text: string): void;
}
