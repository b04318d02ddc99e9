import type { AudioPermissionStatus } from '../../shell/commands';
import type { AudioStatusRecord } from '../../main-window/audioStatusRecord';
import { isVelkMode, type CaptureMode } from '../../state/captureModes';
import { diagnosePermissions, formatClock } from '../../state/captureText';

interface Props {
  isRecording: boolean;
  audioStatus: AudioStatusRecord;
  permissions: AudioPermissionStatus | null;
  mode: CaptureMode;
  recordingSeconds: number;
}

// The header's session status: a dot or mark, and the clock or a word.
export function SessionStatus({ isRecording, audioStatus, permissions, mode, recordingSeconds }: Props) {
  const isError = audioStatus.status === 'error';
  const diagnosis = permissions ? diagnosePermissions(permissions, isVelkMode(mode)) : null;
  let mark = null;
  if (isRecording && !isError) {
    const colour = audioStatus.status === 'streaming' ? 'bg-green-500' : 'bg-amber-400';
    mark = <span data-testid="status-dot" data-streaming={audioStatus.status === 'streaming'} className={`h-1.5 w-1.5 animate-pulse rounded-full ${colour}`} />;
  } else if (!isRecording && isError) {
    mark = <span className="text-red-500">⚠</span>;
  } else if (!isRecording && permissions) {
    mark = diagnosis ? <span className="text-amber-400">⚠</span> : <span className="text-green-500">✓</span>;
  }
  let label = '...';
  if (isRecording) label = formatClock(recordingSeconds);
  else if (isError) label = 'ERR';
  else if (permissions) label = diagnosis ? '⚠' : 'READY';
  const tip = !isRecording && !isError && diagnosis ? `${diagnosis.summary} - click Start for help` : undefined;
  return (
    <span data-testid="session-status" data-tip={tip} data-tip-pos="bottom"
      className="flex items-center gap-1 font-mono text-[10px] uppercase tracking-wide text-[var(--text-secondary,#a1a1aa)]">
      {mark}
      <span data-testid="session-label">{label}</span>
    </span>
  );
}
