export { useConversation } from './useConversation';
export type { Conversation } from './useConversation';
export {
  ConversationStore, DEFAULT_MODEL_ID, PRO_MODEL_ID, QUEUED_SEND_DELAY_MS,
} from './conversationStore';
export type { ConversationContext, ConversationOptions, ConversationState, QueuedSend } from './conversationStore';
export type { ResponseTiming } from './turns';
