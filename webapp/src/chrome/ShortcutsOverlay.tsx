import { AnimatePresence, motion } from 'framer-motion';
import { X } from 'lucide-react';
import { Fragment, type ReactNode } from 'react';

export const SHORTCUTS: { keys: string[]; action: string; color: string }[] = [
  { keys: ['Alt', 'Space'], action: 'Toggle recording / Send to AI (interview/velk) / Manual override (hands-free)', color: 'var(--accent-violet)' },
  { keys: ['Alt', 'S'], action: 'Snip screen region', color: 'var(--accent-teal)' },
  { keys: ['Alt', 'D'], action: 'Skip / discard current transcript', color: 'var(--accent-amber)' },
  { keys: ['?'], action: 'Toggle this shortcut overlay', color: 'var(--text-secondary)' },
];

const FADE = { duration: 0.15 };

function Cap({ children, small }: { children: ReactNode; small?: boolean }) {
  return (
    <kbd className={`inline-block rounded border border-white/10 bg-white/5 text-center font-mono text-[var(--text-primary)] ${small
      ? 'px-1 text-[9px]' : 'min-w-6 px-1.5 py-0.5 text-[11px]'}`}>{children}</kbd>
  );
}

function Name({ children, color = 'var(--text-secondary)' }: { children: ReactNode; color?: string }) {
  return <span style={{ color }}>{children}</span>;
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="mt-4 space-y-1 text-[10px] text-[var(--text-muted)]">
      <h3 className="mb-1.5 text-[10px] font-medium uppercase tracking-wider text-[var(--text-muted)]">{title}</h3>
      {children}
    </section>
  );
}

const altSpace = <Cap small>Alt+Space</Cap>;

// The modal card listing the global shortcuts, the capture modes and the status indicators.
// It stacks above the first-run tour, whose step asks the user to open it.
export function ShortcutsOverlay({ visible, onClose }: { visible: boolean; onClose: () => void }) {
  return (
    <AnimatePresence>
      {visible && (
        <motion.div key="shortcuts" data-testid="shortcuts-backdrop" onClick={onClose}
          initial={{ opacity: 0 }} animate={{ opacity: 1 }} exit={{ opacity: 0 }} transition={FADE}
          className="absolute inset-0 z-[10001] flex items-center justify-center bg-black/60 px-4 backdrop-blur-[2px]">
          <motion.div role="dialog" aria-label="Keyboard Shortcuts" onClick={(event) => event.stopPropagation()}
            initial={{ opacity: 0, scale: 0.95, y: 10 }} animate={{ opacity: 1, scale: 1, y: 0 }} exit={{ opacity: 0, scale: 0.95, y: 10 }}
            transition={FADE}
            className="hide-scrollbar max-h-[calc(100vh-32px)] w-full max-w-sm overflow-y-auto rounded-2xl border border-white/10 bg-[var(--surface-low)] p-5 shadow-2xl">
            <div className="mb-3 flex items-center justify-between">
              <h2 className="text-sm font-semibold text-[var(--text-primary)]">Keyboard Shortcuts</h2>
              <button type="button" aria-label="Close" onClick={onClose}
                className="rounded-md p-1 text-[var(--text-muted)] hover:bg-white/10"><X size={14} /></button>
            </div>
            <div className="space-y-2">
              {SHORTCUTS.map(({ keys, action, color }) => (
                <div key={action} className="flex items-center justify-between gap-3">
                  <span className="flex shrink-0 items-center gap-1">
                    {keys.map((key, i) => (
                      <Fragment key={key}>
                        {i > 0 && <span className="text-[10px] text-[var(--text-faint)]">+</span>}
                        <Cap>{key}</Cap>
                      </Fragment>
                    ))}
                  </span>
                  <span className="text-right text-[11px]" style={{ color }}>{action}</span>
                </div>
              ))}
            </div>
            <Section title="💡 Mode Tips">
              <p>🎧 <Name>Interview</Name> - System audio, {altSpace} to send</p>
              <p>🤖 <Name>Hands-Free</Name> - Auto-sends speech; {altSpace} also sends snips and typed text</p>
              <p>🎯 <Name>Velk Interview</Name> - Dual audio (system + mic), {altSpace} to send with your answer context</p>
              <p className="text-[9px] opacity-70" style={{ color: 'var(--accent-emerald)' }}>🎧 Velk Interview tip: Use headphones for best audio separation.</p>
              <p className="text-[9px] opacity-70" style={{ color: 'var(--accent-violet)' }}>Switch between these anytime - click the mode icon in the top bar. Adjust auto-send speed in ⚙️ Settings.</p>
            </Section>
            <Section title="📡 Status Indicators">
              <p>✓ <Name color="var(--accent-green)">READY</Name> - All permissions granted, app is ready to record</p>
              <p>⚠ <Name color="var(--accent-amber)">NEEDS ATTENTION</Name> - Permissions missing (check Windows Settings)</p>
              <p>🟢 <Name>Green dot</Name> - Audio streaming, everything working</p>
              <p>🟡 <Name>Amber dot</Name> - Connecting to backend service</p>
            </Section>
            <p className="mt-4 text-center text-[10px] text-[var(--text-faint)]">Press <Cap small>?</Cap> to close</p>
          </motion.div>
        </motion.div>
      )}
    </AnimatePresence>
  );
}
