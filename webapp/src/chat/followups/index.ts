export { FollowUpChips } from './FollowUpChips';
export type { FollowUpChipsProps } from './FollowUpChips';
export { QUESTIONS_TO_ASK_PROMPT } from './followUps';
