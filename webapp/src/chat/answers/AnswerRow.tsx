import { memo, type ReactNode } from 'react';
import type { ResponseTiming } from '../conversation';
import { AnswerMarkdown } from './AnswerMarkdown';
import { timingLine, WAITING_TEXT, type WaitingState } from './rowText';
import './answers.css';

export interface AnswerRowProps {
  content: string;
  fontSize: number;
  isLast: boolean;
  // Any answer streams: the cursor of the last answer pulses.
  isStreaming: boolean;
  // Only for the last answer of a text or screenshot turn.
  waiting: WaitingState | null;
  timing: ResponseTiming | null;
  // Shown in place of the Markdown (a collapsed answer, for one).
  body?: ReactNode;
  // Top right of the bubble, shown while the mouse is over it.
  actions?: ReactNode;
  // Under the text.
  children?: ReactNode;
}

function HeaderLine({ waiting, timing }: Pick<AnswerRowProps, 'waiting' | 'timing'>) {
  if (waiting) {
    return <span className={waiting === 'connecting' ? 'animate-pulse' : undefined}>{WAITING_TEXT[waiting]}</span>;
  }
  const line = timingLine(timing);
  if (!line) return null;
  return (
    <>
      <span data-tip={line.tip ?? undefined}>{line.seconds}</span>
      {line.slow && <span className="ml-1.5 text-amber-400">📶 slow network</span>}
    </>
  );
}

export const AnswerRow = memo(function AnswerRow(props: AnswerRowProps) {
  const { content, fontSize, isLast, isStreaming, waiting, timing, body, actions, children } = props;
  return (
    <div data-msg-role="assistant" className="bubble-enter flex justify-start">
      <div
        className={`group relative max-w-[90%] select-none rounded-2xl rounded-bl-md bg-[var(--surface-low,#1c1b1c)] px-3 py-2 ${waiting ? 'ai-thinking-glow' : ''}`}
        style={{ fontSize: `${fontSize}px` }}>
        <div className="min-h-[14px] text-[10px] leading-[14px] text-neutral-500">
          {isLast && <HeaderLine waiting={waiting} timing={timing} />}
        </div>
        {actions && <div className="absolute right-1.5 top-1 hidden gap-1 group-hover:flex">{actions}</div>}
        {body ?? <AnswerMarkdown text={content} />}
        {isLast && <span className="answer-cursor" data-streaming={isStreaming ? '' : undefined} />}
        {children}
      </div>
    </div>
  );
});
