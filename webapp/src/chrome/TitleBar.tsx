import { ArrowUp, CircleQuestionMark, CircleUser, Eye, EyeOff, LogOut, Shield, ShieldOff, X } from 'lucide-react';
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { startWindowDrag } from '../chat/frame/startWindowDrag';
import { quitApp } from '../shell/process';
import { useUpdates, type Updater } from './updates';

export interface TitleBarProps {
  ghostMode: boolean;
  onGhostToggle: () => void;
  invisible: boolean;
  onInvisibilityToggle: () => void;
  userEmail: string;
  onLogout?: () => void;
  isRecording: boolean;
  onShowShortcuts: () => void;
  updater?: Updater;
}

const TITLE_BAR_DRAG_IGNORE = 'button, input, select, .no-drag';
const ACCOUNT_FALLBACK = 'Signed in';

const iconButton = 'flex h-6 w-6 items-center justify-center rounded-md transition-colors';

function InvisibilitySwitch({ invisible, onToggle }: { invisible: boolean; onToggle: () => void }) {
  const [confirmDisableOpen, setConfirmDisableOpen] = useState(false);
  const onClick = () => {
    if (invisible) setConfirmDisableOpen(true);
    else onToggle();
  };
  return (
    <div className="relative">
      <button type="button" id="tour-stealth-cursor" role="switch" aria-checked={invisible} onClick={onClick}
        aria-label={invisible ? 'Invisible on screen share' : 'Visible on screen share'}
        data-tip={invisible ? 'Invisible on screen share (click to disable)' : 'Visible on screen share (click to enable invisibility)'}
        data-tip-pos="bottom" data-tip-align="right"
        className={`relative flex h-5 w-10 items-center rounded-full border transition-colors duration-300 ${invisible
          ? 'border-emerald-500/50 bg-emerald-500/20 text-emerald-400' : 'border-red-500/50 bg-red-500/20 text-red-400'}`}>
        <span className={`absolute flex h-4 w-4 items-center justify-center rounded-full bg-current/30 transition-all duration-300 ${invisible ? 'left-[21px]' : 'left-[1px]'}`}>
          {invisible ? <Shield size={10} /> : <ShieldOff size={10} />}
        </span>
      </button>
      {confirmDisableOpen && (
        <div role="dialog" aria-label="Disable invisibility?"
          className="absolute right-0 top-full z-50 mt-2 w-64 rounded-xl border border-red-500/30 bg-[var(--surface-low)] p-3 text-[var(--text-secondary)] shadow-xl">
          <div className="mb-1 flex items-center gap-2 text-xs font-semibold text-[var(--text-primary)]">
            <ShieldOff size={14} className="text-red-400" /> Disable invisibility?
          </div>
          <p className="mb-3 text-[11px] leading-snug">
            Your app will become <span className="text-red-400">visible on screen share</span>. Anyone viewing your screen will see this window.
          </p>
          <div className="flex justify-end gap-2 text-[11px]">
            <button type="button" onClick={() => setConfirmDisableOpen(false)}
              className="rounded-md border border-[var(--hairline)] px-2.5 py-1">Cancel</button>
            <button type="button" onClick={() => { setConfirmDisableOpen(false); onToggle(); }}
              className="rounded-md bg-red-500/80 px-2.5 py-1 text-white">Make Visible</button>
          </div>
        </div>
      )}
    </div>
  );
}

function AccountMenu({ userEmail, onLogout, updater }: { userEmail: string; onLogout: () => void; updater?: Updater }) {
  const [accountMenuOpen, setAccountMenuOpen] = useState(false);
  const { availableUpdate, updateBusy, updateError, updateStage, installUpdate } = useUpdates(updater);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!accountMenuOpen) return;
    const onDown = (event: globalThis.MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) setAccountMenuOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [accountMenuOpen]);
  const caption = userEmail || ACCOUNT_FALLBACK;
  return (
    <div ref={box} className="relative">
      <button type="button" aria-label={`Account ${caption}`} aria-haspopup="menu" aria-expanded={accountMenuOpen}
        onClick={() => setAccountMenuOpen((open) => !open)}
        className="relative flex h-6 max-w-[132px] items-center gap-1 rounded-md px-1.5 text-[10px] text-neutral-400 hover:bg-white/10 hover:text-neutral-200">
        <CircleUser size={14} className="shrink-0" />
        <span className="truncate">{caption}</span>
        {availableUpdate && <span data-testid="update-dot" className="absolute right-0.5 top-0.5 h-1.5 w-1.5 animate-pulse rounded-full bg-green-400" />}
      </button>
      {accountMenuOpen && (
        <div role="menu" className="absolute right-0 top-full z-50 mt-2 w-52 rounded-xl border border-[var(--hairline)] bg-[var(--surface-low)] p-1 shadow-xl">
          <div data-testid="account-email" className="truncate px-2.5 py-1.5 text-[10px] text-neutral-500">{caption}</div>
          <button type="button" role="menuitem" onClick={() => { setAccountMenuOpen(false); onLogout(); }}
            className="flex w-full items-center gap-2 rounded-lg px-2.5 py-1.5 text-xs text-[var(--text-secondary)] hover:bg-red-500/10 hover:text-red-400">
            <LogOut size={12} /> Log Out
          </button>
          {availableUpdate && (
            <button type="button" role="menuitem" data-testid="update-button" disabled={updateBusy} onClick={() => void installUpdate()}
              className="flex w-full items-center gap-2 rounded-lg px-2.5 py-1.5 text-xs text-green-400 hover:bg-green-500/10 disabled:opacity-70">
              <ArrowUp size={12} className={updateBusy ? 'animate-spin' : ''} />
              {updateBusy ? `${updateStage || 'Updating'}...` : `Update to v${availableUpdate.version}`}
            </button>
          )}
          {updateError && <p data-testid="update-error" className="select-text px-2.5 py-1 text-[10px] text-red-400">{updateError}</p>}
        </div>
      )}
    </div>
  );
}

// The bar across the top of the main panel: it moves the window when
// dragged and holds the window-level controls.
export function TitleBar(props: TitleBarProps) {
  const { ghostMode, onGhostToggle, invisible, onInvisibilityToggle, userEmail, onLogout, isRecording, onShowShortcuts, updater } = props;
  const onMouseDown = (event: MouseEvent) => startWindowDrag(event, TITLE_BAR_DRAG_IGNORE);
  const divider = <span className="h-4 w-px bg-[var(--hairline)]" />;
  return (
    <div data-testid="title-bar" onMouseDown={onMouseDown}
      className="flex select-none items-center justify-between rounded-t-3xl border-b bg-[var(--bar-bg)] px-4 py-1.5"
      style={{ borderBottomColor: isRecording ? 'rgba(239, 68, 68, 0.25)' : 'var(--ghost-border)' }}>
      <div className="flex items-center gap-2">
        <button type="button" id="tour-ghost-toggle" onClick={onGhostToggle} aria-label={ghostMode ? 'Show app' : 'Hide app'}
          data-tip={ghostMode ? 'Show app' : 'Hide app (peek mode)'} data-tip-pos="bottom" data-tip-align="left"
          className={`${iconButton} ${ghostMode ? 'bg-yellow-400/15 text-yellow-400' : 'text-neutral-500 hover:bg-white/10 hover:text-neutral-300'}`}>
          {ghostMode ? <Eye size={14} /> : <EyeOff size={14} />}
        </button>
        <span className="text-[10px] font-semibold uppercase tracking-widest text-neutral-500">Velkaro</span>
      </div>
      <div className="no-drag flex items-center gap-2">
        <InvisibilitySwitch invisible={invisible} onToggle={onInvisibilityToggle} />
        <button type="button" aria-label="Keyboard shortcuts" data-tip="Keyboard shortcuts (?)" data-tip-pos="bottom" data-tip-align="right"
          onClick={onShowShortcuts} className={`${iconButton} text-neutral-500 hover:bg-white/10 hover:text-neutral-300`}>
          <CircleQuestionMark size={14} />
        </button>
        {onLogout && <>{divider}<AccountMenu userEmail={userEmail} onLogout={onLogout} updater={updater} /></>}
        {divider}
        <button type="button" aria-label="Quit app" data-tip="Quit app" data-tip-pos="bottom" data-tip-align="right" onClick={quitApp}
          className={`${iconButton} text-neutral-500 hover:bg-red-500/15 hover:text-red-400`}>
          <X size={14} />
        </button>
      </div>
    </div>
  );
}
