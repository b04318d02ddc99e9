import type { CaptureSession } from '../main-window/useCaptureSession';
import { StoredSettingsPanel } from '../settings/StoredSettingsPanel';
import { debugLog } from '../shell/debugLog';
import { useAppState } from '../state/AppState';
import { isVelkMode } from '../state/captureModes';
import { useRef } from 'react';
import { AnalysisCard, useInterviewAnalysis } from './analysis';
import { ConversationRows } from './answers';
import { useAnswerSlots } from './answerTools';
import { useConversation } from './conversation';
import { FollowUpChips } from './followups';
import { ChatFrame } from './frame/ChatFrame';
import { ChatModelSelector } from './models';
import { usePinnedScroll } from './scroll';

export interface ChatPanelProps {
  capture: CaptureSession;
  onSkip: () => void;
  onClearTranscript: () => void;
  fontSize?: number;
  onFontSizeChange?: (px: number) => void;
  opacity?: number;
  onOpacityChange?: (percent: number) => void;
  onShowShortcuts?: () => void;
}

const nothing = () => {};

// The conversation with the answer models, in the panel's frame, with the
// user's stored context and the settings panel that edits it.
export function ChatPanel({
  capture, onSkip, onClearTranscript, fontSize = 14, onFontSizeChange = nothing, opacity = 100,
  onOpacityChange = nothing, onShowShortcuts,
}: ChatPanelProps) {
  const settings = useAppState((s) => s.settings);
  const conversation = useConversation({
    context: { systemPrompt: settings.systemPrompt, contextFiles: settings.contextFiles, jobDescription: settings.jobDescription },
    isVelkInterview: isVelkMode(capture.mode),
    debugLog,
    onCleared: () => {
      onClearTranscript();
      capture.onClearCaptures();
      capture.onChatInputChange('');
    },
  });

  const isVelkInterview = isVelkMode(capture.mode);
  const { messages, isStreaming } = conversation;
  const answerSlots = useAnswerSlots({
    messages, isStreaming, collapsedAnswers: conversation.collapsedAnswers, setAnswerCollapsed: conversation.setAnswerCollapsed,
    incompleteAnswers: conversation.incompleteAnswers,
  });
  const analysis = useInterviewAnalysis({
    messages, isStreaming, isRecording: capture.isRecording, startCount: capture.startCount, isVelkInterview,
    velkFinalAnswer: capture.velkFinalAnswer,
    clearCount: conversation.clearCount, runPanelTurn: conversation.runPanelTurn,
  });
  const spacer = useRef<HTMLDivElement>(null);
  usePinnedScroll({ spacer, messages, isStreaming, pinRequest: conversation.pinRequest, debugLog });

  return (
    <ChatFrame
      capture={capture}
      conversation={conversation}
      onSkip={onSkip}
      fontSize={fontSize}
      modelSelector={<ChatModelSelector selectedModel={conversation.selectedModel} onSelectModel={conversation.setSelectedModel} />}
      followUps={
        <FollowUpChips messages={messages} followUpsByIndex={conversation.followUpsByIndex} isRecording={capture.isRecording}
          isStreaming={isStreaming} isVelkInterview={isVelkInterview} onSend={conversation.sendText} />
      }
      renderRows={(openPreview) => (
        <>
          <ConversationRows conversation={conversation} fontSize={fontSize} answerSlots={answerSlots}
            onViewScreenshot={(images, position) => openPreview(images[position])} />
          {analysis.analysisOffered && !analysis.analysisRunning && (
            <AnalysisCard canGenerate={!isStreaming} onGenerate={analysis.generateInterviewAnalysis} onSkip={analysis.skipAnalysis} />
          )}
        </>
      )}
      scrollEnd={
        <>
          <div ref={spacer} data-scroll-spacer="" className="shrink-0" />
          <div aria-hidden className="shrink-0" />
        </>
      }
      renderSettings={(isOpen) => (
        <StoredSettingsPanel isOpen={isOpen} opacity={opacity} onOpacityChange={onOpacityChange}
          fontSize={fontSize} onFontSizeChange={onFontSizeChange} onShowShortcuts={onShowShortcuts} />
      )}
    />
  );
}
