import { useEffect, useState, type MouseEvent } from 'react';
import type { ChatMessage } from '../../conversation';
import { lastAnswerFollowUps, QUESTIONS_TO_ASK_PROMPT } from './followUps';

export interface FollowUpChipsProps {
  messages: readonly ChatMessage[];
  followUpsByIndex: ReadonlyMap<number, readonly string[]>;
  isRecording: boolean;
  isStreaming: boolean;
  isVelkInterview: boolean;
  // Sends a text turn.
  onSend: (text: string) => void;
}

interface Tooltip { text: string; x: number; y: number }

const CHIP = 'shrink-0 rounded-full border border-violet-500/30 bg-violet-500/10 px-2.5 py-1 text-[11px] text-violet-200 hover:bg-violet-500/20';

// The row of suggested next questions between the messages and the transcript.
export function FollowUpChips({ messages, followUpsByIndex, isRecording, isStreaming, isVelkInterview, onSend }: FollowUpChipsProps) {
  const [followUpTooltip, setFollowUpTooltip] = useState<Tooltip | null>(null);
  const messageCount = messages.length;
  useEffect(() => setFollowUpTooltip(null), [messageCount, isStreaming]);

  const followUps = lastAnswerFollowUps(messages, followUpsByIndex);
  if (!isRecording || isStreaming || (followUps.length === 0 && !isVelkInterview)) return null;

  const showTip = (text: string) => (event: MouseEvent<HTMLButtonElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    setFollowUpTooltip({ text, x: box.left + box.width / 2, y: box.top });
  };
  return (
    <div className="flex gap-1.5 overflow-hidden px-3 py-1" data-followups="">
      {isVelkInterview && (
        <button type="button" className={CHIP} data-tip="Get conversational questions to ask the interviewer"
          onClick={() => onSend(QUESTIONS_TO_ASK_PROMPT)}>
          💡 Questions to ask
        </button>
      )}
      {followUps.map((text, position) => (
        <button key={position} type="button" className={`${CHIP} truncate`} style={{ maxWidth: 'calc(50% - 0.5rem)' }}
          onMouseEnter={showTip(text)} onMouseLeave={() => setFollowUpTooltip(null)}
          onClick={() => {
            setFollowUpTooltip(null);
            onSend(text);
          }}>
          → {text}
        </button>
      ))}
      {followUpTooltip && (
        <div role="tooltip" className="pointer-events-none fixed z-[2147483647] whitespace-normal"
          style={{
            left: followUpTooltip.x, top: followUpTooltip.y - 6, transform: 'translate(-50%, -100%)', maxWidth: 300,
            padding: '5px 10px', background: 'rgba(15, 15, 20, 0.95)', color: '#d4d4d4', fontSize: 10, lineHeight: 1.4,
            borderRadius: 6, border: '1px solid rgba(255, 255, 255, 0.08)', boxShadow: '0 4px 12px rgba(0, 0, 0, 0.5)',
          }}>
          {followUpTooltip.text}
        </div>
      )}
    </div>
  );
}
