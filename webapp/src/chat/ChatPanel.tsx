import type { CaptureSession } from '../main-window/useCaptureSession';
import { StoredSettingsPanel } from '../settings/StoredSettingsPanel';
import { debugLog } from '../shell/debugLog';
import { useAppState } from '../state/AppState';
import { isVelkMode } from '../state/captureModes';
import { ConversationRows } from './answers';
import { useConversation } from './conversation';
import { ChatFrame } from './frame/ChatFrame';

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

  return (
    <ChatFrame
      capture={capture}
      conversation={conversation}
      onSkip={onSkip}
      fontSize={fontSize}
      renderRows={(openPreview) => (
        <ConversationRows conversation={conversation} fontSize={fontSize}
          onViewScreenshot={(images, position) => openPreview(images[position])} />
      )}
      renderSettings={(isOpen) => (
        <StoredSettingsPanel isOpen={isOpen} opacity={opacity} onOpacityChange={onOpacityChange}
          fontSize={fontSize} onFontSizeChange={onFontSizeChange} onShowShortcuts={onShowShortcuts} />
      )}
    />
  );
}
