import { useEffect, useRef, useState, type ReactNode } from 'react';
import { getTheme, setTheme, type Theme } from '../../bootstrap/theme';
import type { CaptureSession } from '../../main-window/useCaptureSession';
import { isVelkMode } from '../../state/captureModes';
import { useAppStore } from '../../state/AppState';
import type { ConversationPort } from '../conversationPort';
import { CaptureStrip } from './CaptureStrip';
import { HeaderRow } from './HeaderRow';
import { InputRow } from './InputRow';
import { MessagesArea } from './MessagesArea';
import { PreviewDialog } from './PreviewDialog';
import { SessionStatus } from './SessionStatus';
import { TranscriptStrip } from './TranscriptStrip';
import { useFocusKeeper } from './useFocusKeeper';

export interface ChatFrameProps {
  capture: CaptureSession;
  conversation: ConversationPort;
  onSkip: () => void;
  fontSize?: number;
  // The message rows, drawn inside the messages area; they may open the preview.
  renderRows?: (openPreview: (image: string) => void) => ReactNode;
  // What closes the messages area, after the failure notice (the scroll spacer and end anchor).
  scrollEnd?: ReactNode;
  modelSelector?: ReactNode;
  // Suggested next questions, between the messages and the transcript.
  followUps?: ReactNode;
  // The settings panel, drawn under the header row.
  renderSettings?: (isOpen: boolean) => ReactNode;
}

// The chat panel's frame: header row, messages area, strips and input row.
// Sends from the main window reach the conversation here, in order.
export function ChatFrame({
  capture, conversation, onSkip, fontSize = 14, renderRows, scrollEnd, modelSelector, followUps, renderSettings,
}: ChatFrameProps) {
  const store = useAppStore();
  const [theme, setThemeState] = useState<Theme>(getTheme);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [previewImage, setPreviewImage] = useState<string | null>(null);
  const settingsRef = useRef<HTMLDivElement>(null);

  // Sends reach the conversation in the order they were made.
  const conversationRef = useRef(conversation);
  conversationRef.current = conversation;
  useEffect(() => store.outbox.attach((send) => {
    if (send.kind === 'text') conversationRef.current.sendText(send.text);
    else conversationRef.current.sendImage(send.images, send.text);
  }), [store]);

  useEffect(() => {
    if (!settingsOpen) return;
    const onMouseDown = (event: MouseEvent) => {
      const target = event.target as Element;
      if (target.closest('[data-settings-trigger]') || settingsRef.current?.contains(target)) return;
      setSettingsOpen(false);
    };
    document.addEventListener('mousedown', onMouseDown);
    return () => document.removeEventListener('mousedown', onMouseDown);
  }, [settingsOpen]);

  useFocusKeeper(capture.snipActive, capture.isRecording);

  const hasMessages = conversation.messages.length > 0;
  const captureCount = capture.capturedScreenshots.length;
  const isVelkInterview = isVelkMode(capture.mode);
  return (
    <section data-testid="chat-panel" className="flex min-h-0 flex-1 flex-col">
      <HeaderRow
        modelSelector={modelSelector}
        status={<SessionStatus isRecording={capture.isRecording} audioStatus={capture.audioStatus}
          permissions={capture.permissions} mode={capture.mode} recordingSeconds={capture.recordingSeconds} />}
        theme={theme}
        onThemeToggle={() => {
          const next = theme === 'light' ? 'dark' : 'light';
          setTheme(next);
          setThemeState(next);
        }}
        isRecording={capture.isRecording}
        captureCount={captureCount}
        onCodeCapture={capture.onCodeCapture}
        onSnipCapture={capture.onSnipCapture}
        isStreaming={conversation.isStreaming}
        settingsOpen={settingsOpen}
        onSettingsToggle={() => setSettingsOpen((open) => !open)}
        showClearAll={hasMessages || capture.transcript.trim() !== '' || captureCount > 0}
        onClearAll={conversation.clearConversation}
      />
      {renderSettings && <div ref={settingsRef} data-drag-region="false">{renderSettings(settingsOpen)}</div>}
      <MessagesArea audioStatus={capture.audioStatus} isEmpty={!hasMessages && !conversation.chatError}
        isVelkInterview={isVelkInterview} fontSize={fontSize}>
        {renderRows?.(setPreviewImage)}
        {conversation.chatError && <div role="alert" className="text-xs text-red-400">{conversation.chatError}</div>}
        {scrollEnd}
      </MessagesArea>
      {followUps}
      <TranscriptStrip isRecording={capture.isRecording} audioStatus={capture.audioStatus} isVelkInterview={isVelkInterview}
        transcript={capture.transcript} micTranscript={capture.micTranscript} micInterimDisplay={capture.micInterimDisplay}
        isSlowConnection={capture.isSlowConnection} fontSize={fontSize} />
      <CaptureStrip captures={capture.capturedScreenshots} onRemove={capture.onCapturedScreenshotRemove}
        onClear={capture.onClearCaptures} onPreview={setPreviewImage} />
      <InputRow mode={capture.mode} isRecording={capture.isRecording} questionCount={capture.questionCount}
        showModeDropdown={capture.showModeDropdown} modeDropdownRef={capture.modeDropdownRef}
        onModeChange={capture.onModeChange} onToggleModeDropdown={capture.onToggleModeDropdown}
        chatInput={capture.chatInput} onChatInputChange={capture.onChatInputChange} fontSize={fontSize}
        transcript={capture.transcript} onSkip={onSkip} onStopInterview={capture.onStopInterview}
        onToggleRecord={capture.onToggleRecord} queuedCount={conversation.queuedCount} />
      <PreviewDialog image={previewImage} onClose={() => setPreviewImage(null)} />
    </section>
  );
}
