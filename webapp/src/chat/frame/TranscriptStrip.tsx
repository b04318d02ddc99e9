import type { AudioStatusRecord } from '../../main-window/audioStatusRecord';
import { countWords } from '../../main-window/sendComposition';

interface Props {
  isRecording: boolean;
  audioStatus: AudioStatusRecord;
  isVelkInterview: boolean;
  transcript: string;
  micTranscript: string;
  micInterimDisplay: string;
  isSlowConnection: boolean;
  fontSize: number;
}

const NETWORK_ISSUE = 'Network issue';

// What the session hears, or where it stands while nothing is heard yet.
export function TranscriptStrip(props: Props) {
  const { isRecording, audioStatus, transcript, fontSize } = props;
  const { status } = audioStatus;
  const message = audioStatus.message ?? '';
  if (!isRecording && status !== 'error') return null;
  const textStyle = { fontSize: Math.max(10, fontSize - 3) };
  const networkIssue = message.startsWith(NETWORK_ISSUE);
  const errorLine = status === 'error' && message !== '' ? <span className="italic text-red-400">{message}</span> : null;
  // "Listening" and the live microphone dot only while something listens.
  const live = isRecording && status !== 'error';
  let body;
  if (props.isVelkInterview && !errorLine) {
    body = (
      <div className="flex gap-3">
        <div className="min-w-0 flex-1">
          <div className="text-[10px] text-[var(--text-secondary,#a1a1aa)]">🎧 System Audio</div>
          <div data-testid="transcript" style={textStyle} className="hide-scrollbar max-h-16 overflow-y-auto">
            {transcript.trim() || (live && <span className="italic text-zinc-500">Listening...</span>)}
          </div>
        </div>
        <div className="w-1/3 shrink-0 text-[10px]">
          {live && <span data-testid="mic-live-dot" className="mr-1 inline-block h-1.5 w-1.5 animate-pulse rounded-full bg-green-500" />}
          🎙 Mic
          {props.micInterimDisplay && <span className="ml-1 italic text-green-400">{props.micInterimDisplay.slice(0, 30)}</span>}
          {props.micTranscript !== '' && <span data-testid="mic-word-count" className="ml-1">({countWords(props.micTranscript)}w)</span>}
        </div>
      </div>
    );
  } else {
    let content;
    if (errorLine) content = errorLine;
    else if (transcript !== '') content = transcript;
    else if (props.isSlowConnection && !networkIssue) content = <span className="italic text-zinc-500">⚠ Slow network...</span>;
    else if (status === 'connecting') content = <span className="italic text-zinc-500">🔗 Connecting...</span>;
    else if (status === 'starting') content = <span className="italic text-zinc-500">⏳ Starting...</span>;
    else content = <span className="italic text-zinc-500">Listening...</span>;
    body = <div data-testid="transcript" style={textStyle} className="hide-scrollbar max-h-16 overflow-y-auto">{content}</div>;
  }
  return (
    <div data-testid="transcript-strip" className="border-t border-[var(--ghost-border,rgba(255,255,255,0.08))] px-4 py-2">
      {isRecording && status === 'connecting' && networkIssue && (
        <div className="text-xs italic text-amber-400">⚠ {message}</div>
      )}
      {body}
    </div>
  );
}
