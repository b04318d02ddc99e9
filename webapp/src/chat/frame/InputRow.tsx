import { ChevronDown, Mic, Send, Square } from 'lucide-react';
import { useEffect, useState, type KeyboardEvent, type MouseEvent, type RefObject } from 'react';
import { invokeCommand } from '../../shell/commands';
import { debugLog } from '../../shell/debugLog';
import type { CaptureMode } from '../../state/captureModes';
import { MODE_OPTIONS, modeOption } from './modeOptions';

export const END_CONFIRM_MS = 6000;

interface Props {
  mode: CaptureMode;
  isRecording: boolean;
  questionCount: number;
  showModeDropdown: boolean;
  modeDropdownRef: RefObject<HTMLDivElement | null>;
  onModeChange: (mode: CaptureMode) => void;
  onToggleModeDropdown: () => void;
  chatInput: string;
  onChatInputChange: (text: string) => void;
  fontSize: number;
  transcript: string;
  onSkip: () => void;
  onStopInterview: () => void;
  onToggleRecord: () => void;
  queuedCount: number;
}

function ModePicker({ mode, isRecording, questionCount, showModeDropdown, modeDropdownRef, onModeChange, onToggleModeDropdown }: Props) {
  const current = modeOption(mode);
  return (
    <div ref={modeDropdownRef} className="relative">
      <button type="button" id="tour-mode-selector" onClick={onToggleModeDropdown} aria-expanded={showModeDropdown}
        className={`flex items-center gap-1 rounded-md px-2 py-1 text-xs ${isRecording ? 'cursor-not-allowed opacity-50' : ''}`}>
        <span>{current.icon}</span>
        <span>{current.short}{mode === 'velk-interview' && isRecording && questionCount > 0 ? ` · Q${questionCount}` : ''}</span>
        <ChevronDown size={12} className={`transition-transform ${showModeDropdown ? 'rotate-180' : ''}`} />
      </button>
      {showModeDropdown && !isRecording && (
        <div role="listbox" aria-label="Capture mode"
          className="absolute bottom-full left-0 mb-1 w-44 animate-[riseIn_0.15s_ease-out] rounded-lg border border-[var(--hairline,rgba(255,255,255,0.1))] bg-[var(--surface-low,#18181b)] shadow-[0_8px_32px_rgba(0,0,0,0.5)]">
          {MODE_OPTIONS.map((option) => (
            <button key={option.id} type="button" role="option" aria-selected={option.id === mode}
              onClick={() => {
                onModeChange(option.id);
                onToggleModeDropdown();
              }}
              className={`flex w-full items-start gap-2 px-3 py-2 text-left ${option.id === mode ? 'bg-[rgba(139,92,246,0.08)] text-white' : 'text-zinc-300'}`}>
              <span>{option.icon}</span>
              <span>
                <span className="block text-xs font-bold">{option.label}</span>
                <span className="block text-[10px] text-zinc-500">{option.desc}</span>
              </span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export function InputRow(props: Props) {
  const { isRecording, mode, queuedCount } = props;
  const [endConfirmVisible, setEndConfirmVisible] = useState(false);

  useEffect(() => {
    if (!endConfirmVisible) return;
    const timer = setTimeout(() => setEndConfirmVisible(false), END_CONFIRM_MS);
    return () => clearTimeout(timer);
  }, [endConfirmVisible]);
  useEffect(() => {
    if (!isRecording) setEndConfirmVisible(false);
  }, [isRecording]);

  const onFieldMouseDown = (event: MouseEvent<HTMLInputElement>) => {
    const field = event.currentTarget;
    field.focus();
    invokeCommand('focus_main_window').catch(() => {}).finally(() => field.focus());
  };

  const onRecordClick = (event: MouseEvent<HTMLButtonElement>) => {
    debugLog(`[DEBUG] record-btn clicked: detail=${event.detail} interview=true recording=${isRecording}`);
    // A click with no count comes from the keyboard or a script.
    if (event.detail === 0 && isRecording) return;
    setEndConfirmVisible(false);
    props.onToggleRecord();
  };
  const onRecordKey = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.key === 'Enter' || (event.key === ' ' && isRecording)) event.preventDefault();
  };

  return (
    <div className="flex items-center gap-2 border-t border-[var(--ghost-border,rgba(255,255,255,0.08))] bg-[var(--surface-low,transparent)] px-3 py-2">
      <ModePicker {...props} />
      <input id="chat-input" type="text" value={props.chatInput} onChange={(event) => props.onChatInputChange(event.target.value)}
        onMouseDown={onFieldMouseDown} placeholder="Type here, then press Alt+Space to send..."
        autoComplete="off" autoCorrect="off" autoCapitalize="off" spellCheck={false}
        style={{ fontSize: Math.max(11, props.fontSize - 2) }}
        className="min-w-0 flex-1 bg-transparent text-[var(--text-primary,#ececf1)] caret-[var(--text-primary,#ececf1)] outline-none" />
      {isRecording && props.transcript.trim() !== '' && (
        <button type="button" tabIndex={-1} onClick={props.onSkip} data-tip="Skip (Alt+D)"
          className="animate-[scaleIn_0.15s_ease-out] rounded-md px-2 py-1 text-xs text-zinc-300">
          Skip
        </button>
      )}
      {isRecording && !endConfirmVisible && (
        <button type="button" tabIndex={-1} aria-label="End interview" data-tip="End interview" onClick={() => setEndConfirmVisible(true)}
          className="flex h-7 w-7 animate-[scaleIn_0.15s_ease-out] items-center justify-center rounded-full bg-orange-500 text-white">
          <Square size={10} fill="currentColor" />
        </button>
      )}
      {isRecording && endConfirmVisible && (
        <span data-testid="end-confirm" className="flex animate-[confirmIn_0.15s_ease-out] items-center gap-1 text-xs">
          End?
          <button type="button" tabIndex={-1} onClick={() => {
            setEndConfirmVisible(false);
            props.onStopInterview();
          }} className="rounded px-1.5 text-orange-400">Yes</button>
          <button type="button" tabIndex={-1} onClick={() => setEndConfirmVisible(false)} className="rounded px-1.5">No</button>
        </span>
      )}
      <div className="relative">
        <button type="button" id="record-btn" tabIndex={-1} onClick={onRecordClick} onKeyDown={onRecordKey}
          aria-label={isRecording ? 'Send to AI' : 'Start'} data-tip={isRecording ? 'Send to AI' : 'Start'}
          className={`flex h-8 w-8 items-center justify-center rounded-full text-white ${isRecording ? 'bg-violet-500' : 'bg-green-600'}`}>
          {isRecording ? <Send size={14} /> : <Mic size={14} />}
        </button>
        {mode === 'hands-free' && isRecording && queuedCount === 0 && (
          <span className="absolute -right-0.5 -top-0.5 h-2 w-2 animate-pulse rounded-full bg-green-500" />
        )}
        {queuedCount > 0 && (
          <span data-testid="queue-badge" data-tip={`${queuedCount} queued - sends when this answer finishes`}
            className="absolute -right-1.5 -top-1.5 rounded-full bg-amber-500 px-1 text-[9px] text-black">
            {queuedCount}
          </span>
        )}
      </div>
    </div>
  );
}
