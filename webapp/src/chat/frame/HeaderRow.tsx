import { Camera, LoaderCircle, Moon, Scissors, Settings, Sun, Trash2 } from 'lucide-react';
import type { ReactNode } from 'react';
import type { Theme } from '../../bootstrap/theme';
import { HEADER_DRAG_IGNORE, startWindowDrag } from './startWindowDrag';

interface Props {
  modelSelector?: ReactNode;
  status: ReactNode;
  theme: Theme;
  onThemeToggle: () => void;
  isRecording: boolean;
  captureCount: number;
  onCodeCapture: () => void;
  onSnipCapture: () => void;
  isStreaming: boolean;
  settingsOpen: boolean;
  onSettingsToggle: () => void;
  showClearAll: boolean;
  onClearAll: () => void;
}

const iconButton = 'relative flex h-7 w-7 items-center justify-center rounded-md disabled:opacity-40';

export function HeaderRow(props: Props) {
  const { theme, isRecording } = props;
  const light = theme === 'light';
  const notRecordingTip = 'Start recording first';
  return (
    <div data-testid="header-row" data-drag-region="true" onMouseDown={(event) => startWindowDrag(event, HEADER_DRAG_IGNORE)}
      className="flex cursor-grab select-none items-center justify-between border-b border-[var(--ghost-border,rgba(255,255,255,0.08))] bg-[var(--header-bg,transparent)] px-4 py-2">
      <div>{props.modelSelector}</div>
      <div data-drag-region="false" className="flex items-center gap-1.5">
        <button type="button" role="switch" aria-checked={light} aria-label="Light mode"
          data-tip={light ? 'Switch to dark mode' : 'Switch to light mode'} data-tip-pos="bottom"
          onClick={props.onThemeToggle}
          className="flex items-center gap-0.5 rounded-full px-1.5 py-0.5">
          <Moon size={12} className={light ? 'text-zinc-500' : 'text-violet-400'} />
          <Sun size={12} className={light ? 'text-amber-500' : 'text-zinc-500'} />
        </button>
        {props.status}
        <button type="button" aria-label="Screenshot" disabled={!isRecording} onClick={props.onCodeCapture}
          data-tip={isRecording ? 'Screenshot (Code)' : notRecordingTip} data-tip-pos="bottom"
          className={`${iconButton} ${isRecording ? 'text-amber-400' : 'text-zinc-500'}`}>
          <Camera size={14} />
          {props.captureCount > 0 && (
            <span data-testid="capture-badge" className="absolute -right-1 -top-1 rounded-full bg-violet-500 px-1 text-[9px] text-white">
              {props.captureCount}
            </span>
          )}
        </button>
        <button type="button" aria-label="Snip" disabled={!isRecording} onClick={props.onSnipCapture}
          data-tip={isRecording ? 'Snip (Alt+S)' : notRecordingTip} data-tip-pos="bottom"
          className={`${iconButton} ${isRecording ? 'text-teal-400' : 'text-zinc-500'}`}>
          <Scissors size={14} />
        </button>
        {props.isStreaming && <LoaderCircle data-testid="streaming-spinner" size={14} className="animate-spin text-violet-400" />}
        <button type="button" id="tour-settings-gear" data-settings-trigger="" aria-label="Settings & Context"
          data-tip="Settings & Context" data-tip-pos="bottom" data-tip-align="right" aria-pressed={props.settingsOpen}
          onClick={props.onSettingsToggle}
          className={`${iconButton} ${props.settingsOpen ? 'bg-violet-500/20 text-violet-300' : 'text-zinc-400'}`}>
          <Settings size={14} />
        </button>
        {props.showClearAll && (
          <button type="button" aria-label="Clear all" data-tip="Clear all" data-tip-pos="bottom"
            disabled={props.isStreaming} onClick={props.onClearAll} className={`${iconButton} text-zinc-400`}>
            <Trash2 size={14} />
          </button>
        )}
      </div>
    </div>
  );
}
