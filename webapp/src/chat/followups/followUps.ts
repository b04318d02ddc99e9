import type { ChatMessage } from '../../conversation';

// Sent by the "💡 Questions to ask" chip.
export const QUESTIONS_TO_ASK_PROMPT = '[Suggest 3-5 conversational questions I can ask the interviewer. Based on the job description and our conversation so far, suggest questions that: (1) show genuine curiosity about the team/role, (2) are conversational, not interrogative, (3) relate to what we discussed. Examples: team tools, work culture, recent projects. Keep them natural and brief.]';

// Only this many follow-ups show; the rest stay recorded.
export const SHOWN_FOLLOW_UPS = 2;

// The follow-ups of the conversation's last answer (the assistant message
// with the highest index), at most SHOWN_FOLLOW_UPS of them.
export function lastAnswerFollowUps(messages: readonly ChatMessage[], followUpsByIndex: ReadonlyMap<number, readonly string[]>): readonly string[] {
  for (let index = messages.length - 1; index >= 0; index--) {
    if (messages[index].role === 'assistant') return (followUpsByIndex.get(index) ?? []).slice(0, SHOWN_FOLLOW_UPS);
  }
  return [];
}
