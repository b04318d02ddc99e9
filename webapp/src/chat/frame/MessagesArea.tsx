import type { ReactNode } from 'react';
import type { AudioStatusRecord } from '../../main-window/audioStatusRecord';
import { MESSAGES_DRAG_IGNORE, startWindowDrag } from './startWindowDrag';

const ENDED = /inactivity|connection lost|settings/i;

function SessionEndedCard({ message }: { message: string }) {
  return (
    <div className="pointer-events-none absolute inset-0 z-10 flex items-center justify-center animate-[fadeIn_0.3s_ease-out]">
      <div role="alert" data-testid="session-ended-card"
        className="pointer-events-auto max-w-[80%] animate-[slideUp_0.3s_ease-out] rounded-xl border border-amber-500/30 bg-[var(--surface-low,#18181b)] p-4 text-center shadow-lg">
        <div className="mx-auto mb-2 flex h-8 w-8 items-center justify-center rounded-full bg-amber-500/20 text-amber-400">⚠</div>
        <div className="text-sm font-semibold">{/settings/i.test(message) ? 'Action Needed' : 'Session Ended'}</div>
        <div className="mt-1 text-xs text-[var(--text-secondary,#a1a1aa)]">{message}</div>
      </div>
    </div>
  );
}

function EmptyState({ isVelkInterview, fontSize }: { isVelkInterview: boolean; fontSize: number }) {
  if (isVelkInterview) {
    return (
      <div data-testid="empty-state" style={{ fontSize }} className="m-auto flex flex-col items-center gap-3 text-center">
        <div className="rounded-xl border border-[var(--hairline,rgba(255,255,255,0.1))] p-3">
          <div>🎧</div>
          <div className="font-semibold">Headphones Optional</div>
          <div className="text-xs text-[var(--text-secondary,#a1a1aa)]">
            On speakers, the interviewer&apos;s voice is filtered<br />out of your mic. Headphones help if you talk over each other.
          </div>
        </div>
        <div>Start recording and velk your interview 🚀</div>
      </div>
    );
  }
  return (
    <div data-testid="empty-state" style={{ fontSize }} className="m-auto text-center">
      <div>Dictate or type your question below</div>
      <div className="text-xs text-[var(--text-secondary,#a1a1aa)]">AI will respond here</div>
    </div>
  );
}

interface Props {
  audioStatus: AudioStatusRecord;
  isEmpty: boolean;
  isVelkInterview: boolean;
  fontSize: number;
  children: ReactNode;
}

// The scrolling messages area with its overlays; the rows come as children.
export function MessagesArea({ audioStatus, isEmpty, isVelkInterview, fontSize, children }: Props) {
  const message = audioStatus.status === 'error' ? audioStatus.message ?? '' : '';
  return (
    <div className="relative flex min-h-0 flex-1 flex-col">
      {message !== '' && ENDED.test(message) && <SessionEndedCard message={message} />}
      <div data-testid="messages-area" onMouseDown={(event) => startWindowDrag(event, MESSAGES_DRAG_IGNORE)}
        className="hide-scrollbar flex flex-1 flex-col gap-3 overflow-y-auto px-4 py-3">
        {isEmpty && <EmptyState isVelkInterview={isVelkInterview} fontSize={fontSize} />}
        {children}
      </div>
    </div>
  );
}
