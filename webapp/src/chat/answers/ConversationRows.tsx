import type { ReactNode } from 'react';
import type { Conversation } from '../conversation';
import { PRO_MODEL_ID } from '../conversation';
import { AnswerRow } from './AnswerRow';
import { isAnalysisRequest, waitingState } from './rowText';
import { UserRow } from './UserRow';

// What other parts of the panel add to an answer row.
export interface AnswerSlots {
  body?: ReactNode;
  actions?: ReactNode;
  footer?: ReactNode;
}

export interface ConversationRowsProps {
  conversation: Pick<Conversation,
    'messages' | 'isStreaming' | 'firstTokenSeen' | 'responseTiming' | 'modelByIndex' | 'screenshotsByIndex'
    | 'resend' | 'retryWithPro'>;
  fontSize: number;
  onViewScreenshot?: (images: readonly string[], position: number) => void;
  answerSlots?: (index: number, content: string) => AnswerSlots | undefined;
}

// One row per message, in order, keyed by its index.
export function ConversationRows({ conversation, fontSize, onViewScreenshot, answerSlots }: ConversationRowsProps) {
  const { messages, isStreaming, firstTokenSeen, responseTiming, modelByIndex, screenshotsByIndex } = conversation;
  const lastIndex = messages.length - 1;
  return messages.map((message, index) => {
    if (message.role === 'user') {
      const screenshots = screenshotsByIndex.get(index);
      return (
        <UserRow key={index} index={index} content={message.content} fontSize={fontSize} screenshots={screenshots}
          canRetryPro={screenshots !== undefined && modelByIndex.get(index + 1) !== PRO_MODEL_ID}
          isStreaming={isStreaming} onResend={conversation.resend} onRetryPro={conversation.retryWithPro}
          onViewScreenshot={onViewScreenshot} />
      );
    }
    const isLast = index === lastIndex;
    const ownLine = isLast && !isAnalysisRequest(messages[index - 1]?.content);
    const slots = answerSlots?.(index, message.content);
    return (
      <AnswerRow key={index} content={message.content} fontSize={fontSize} isLast={isLast} isStreaming={isStreaming}
        waiting={ownLine ? waitingState(isStreaming, firstTokenSeen, responseTiming) : null}
        timing={ownLine ? responseTiming : null} body={slots?.body} actions={slots?.actions}>
        {slots?.footer}
      </AnswerRow>
    );
  });
}
