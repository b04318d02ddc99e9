export { ConversationRows } from './ConversationRows';
export type { AnswerSlots, ConversationRowsProps } from './ConversationRows';
export { AnswerRow } from './AnswerRow';
export type { AnswerRowProps } from './AnswerRow';
export { UserRow } from './UserRow';
export { AnswerMarkdown } from './AnswerMarkdown';
