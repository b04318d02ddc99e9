import { useReducer, type ReactNode } from 'react';
import { AnimatePresence, motion } from 'framer-motion';
import { MAX_CONTEXT_CHARS, MAX_JD_CHARS, MAX_SYSTEM_PROMPT_CHARS, type ContextFile } from '../conversation';
import { ROLE_TEMPLATES } from '../documents';
import { getHandsFreeBuffer, setHandsFreeBuffer } from '../service/storedContext';
import { ContextFileSection } from './ContextFileSection';
import { useContextUpload } from './useContextUpload';
import { admitsEdit, counterTone, formatCharCount, type CounterTone } from './counters';

export const HANDS_FREE_SPEED_OPTIONS = [
  { value: '1000', label: '⚡ Fast', desc: '1s' },
  { value: '1500', label: '⚖️ Balanced', desc: '1.5s' },
  { value: '2000', label: '🎯 Patient', desc: '2s' },
  { value: '3000', label: '🐢 Careful', desc: '3s' },
] as const;

export interface SettingsPanelProps {
  isOpen: boolean;
  systemPrompt: string;
  onSystemPromptChange: (prompt: string) => void;
  selectedRole: string;
  onRoleSelect: (id: string) => void;
  vocabulary: string;
  onVocabularyChange: (text: string) => void;
  jobDescription: string;
  onJobDescriptionChange: (text: string) => void;
  contextFiles: readonly ContextFile[];
  onContextFilesChange: (files: ContextFile[]) => void;
  opacity: number;
  onOpacityChange: (percent: number) => void;
  fontSize: number;
  onFontSizeChange: (px: number) => void;
  onShowShortcuts?: () => void;
}

const TONE_CLASSES: Record<CounterTone, string> = { danger: 'text-red-400', warning: 'text-amber-400', dim: 'opacity-50' };
const FIELD_CLASSES =
  'w-full resize-none select-text rounded-lg border border-white/10 bg-white/5 px-2 py-1.5 text-xs text-[var(--app-text)] outline-none placeholder:opacity-40 focus:border-white/30';
const chipClass = (active: boolean) =>
  `rounded-lg border px-2 py-1 text-[11px] ${active ? 'border-sky-400/60 bg-sky-500/20' : 'border-white/10 bg-white/5 hover:bg-white/10'}`;

function Counter({ count, limit, children }: { count: number; limit: number; children: ReactNode }) {
  return <span className={`text-[10px] ${TONE_CLASSES[counterTone(count, limit)]}`}>{children}</span>;
}

function LimitedField({ label, value, limit, rows, placeholder, onChange }: {
  label: string; value: string; limit: number; rows: number; placeholder: string; onChange: (text: string) => void;
}) {
  return (
    <label className="flex flex-col gap-1.5">
      <span className="flex items-center justify-between">
        <span className="text-xs font-medium">{label}</span>
        <Counter count={value.length} limit={limit}>{value.length.toLocaleString()} / {limit.toLocaleString()}</Counter>
      </span>
      <textarea className={FIELD_CLASSES} rows={rows} maxLength={limit} placeholder={placeholder} value={value}
        onMouseDown={(event) => event.currentTarget.focus()}
        onChange={(event) => {
          if (admitsEdit(event.target.value, limit)) onChange(event.target.value);
        }} />
    </label>
  );
}

function Slider({ label, min, max, value, unit, onChange }: {
  label: string; min: number; max: number; value: number; unit: string; onChange: (value: number) => void;
}) {
  return (
    <label className="flex items-center gap-2 text-[11px]">
      <span className="w-12">{label}</span>
      <input type="range" min={min} max={max} value={value} className="flex-1"
        onChange={(event) => onChange(Number(event.target.value))} />
      <span className="w-10 text-right opacity-60">{value}{unit}</span>
    </label>
  );
}

// The context of the answers: a controlled view, except for the hands-free
// delay, which it stores itself.
export function SettingsPanel(props: SettingsPanelProps) {
  const { isOpen, systemPrompt, jobDescription, contextFiles, selectedRole } = props;
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const upload = useContextUpload(props.onContextFilesChange);
  const buffer = getHandsFreeBuffer();
  const total = systemPrompt.length + jobDescription.length + contextFiles.reduce((sum, file) => sum + file.content.length, 0);
  const chooseRole = (id: string, prompt: string) => {
    props.onRoleSelect(id);
    props.onSystemPromptChange(prompt);
  };

  return (
    <AnimatePresence>
      {isOpen && (
        <motion.div key="settings" role="region" aria-label="Settings"
          initial={{ height: 0, opacity: 0 }} animate={{ height: 'auto', opacity: 1 }} exit={{ height: 0, opacity: 0 }}
          className="overflow-hidden border-b border-white/10 backdrop-blur-[16px]">
          <div className="flex max-h-[60vh] flex-col gap-3 overflow-y-auto p-3 text-[var(--app-text)] [scrollbar-width:none] [&::-webkit-scrollbar]:hidden">
            <section className="flex flex-col gap-1.5">
              <span className="text-[10px] font-semibold uppercase tracking-wide opacity-50">Appearance</span>
              <Slider label="Opacity" min={70} max={100} value={props.opacity} unit="%" onChange={props.onOpacityChange} />
              <Slider label="Font" min={10} max={22} value={props.fontSize} unit="px" onChange={props.onFontSizeChange} />
              {props.onShowShortcuts && (
                <button type="button" className={`${chipClass(false)} self-start`} onClick={props.onShowShortcuts}>⌨ Shortcuts</button>
              )}
            </section>

            <div className="flex items-center justify-between">
              <span className="text-sm font-semibold">Context Settings</span>
              <Counter count={total} limit={MAX_CONTEXT_CHARS}>
                Context: {formatCharCount(total)} / {formatCharCount(MAX_CONTEXT_CHARS)}
              </Counter>
            </div>

            <section className="flex flex-col gap-1.5">
              <span className="text-xs font-medium">Role Template</span>
              <div className="flex flex-wrap gap-1.5">
                {ROLE_TEMPLATES.map((role) => (
                  <button key={role.id} type="button" className={chipClass(role.id === selectedRole)} aria-pressed={role.id === selectedRole}
                    onClick={() => chooseRole(role.id, role.prompt)}>
                    {role.emoji} {role.label}
                  </button>
                ))}
                <button type="button" data-tip="No system prompt" className={chipClass(selectedRole === '')} aria-pressed={selectedRole === ''}
                  onClick={() => chooseRole('', '')}>
                  ✕ None
                </button>
              </div>
            </section>

            <div className="flex flex-col gap-1">
              <LimitedField label="System Prompt" value={systemPrompt} limit={MAX_SYSTEM_PROMPT_CHARS} rows={3}
                placeholder="Select a role above or write your own system prompt..." onChange={props.onSystemPromptChange} />
              <p className="text-[10px] opacity-50">
                Select a role template above for best results. Use any template as a guide if your role isn't listed.
              </p>
            </div>

            <ContextFileSection contextFiles={contextFiles} onContextFilesChange={props.onContextFilesChange} upload={upload} />

            <LimitedField label="Job Description" value={jobDescription} limit={MAX_JD_CHARS} rows={4}
              placeholder="Paste the job description here so the AI has context about the role..." onChange={props.onJobDescriptionChange} />

            <label className="flex flex-col gap-1.5">
              <span className="text-xs font-medium">Additional Vocabulary</span>
              <span className="text-[10px] opacity-50">
                Add domain-specific terms to improve transcription accuracy. Comma-separated (e.g., Docker, Kubernetes, Terraform).
              </span>
              <textarea className={FIELD_CLASSES} rows={3} placeholder="e.g. MyCompanyName, internal-tool, custom-service..."
                value={props.vocabulary} onMouseDown={(event) => event.currentTarget.focus()}
                onChange={(event) => props.onVocabularyChange(event.target.value)} />
            </label>

            <section className="flex flex-col gap-1.5">
              <div className="flex items-center justify-between">
                <span className="text-xs font-medium">Hands-Free Response Speed</span>
                <span className="text-[10px] opacity-50">{buffer / 1000}s base buffer</span>
              </div>
              <p className="text-[10px] opacity-50">
                How quickly to auto-send after the interviewer stops talking. Faster = quicker answers, but may cut off mid-thought. Smart detection adds extra time for fillers and incomplete sentences.
              </p>
              <div className="grid grid-cols-4 gap-1.5">
                {HANDS_FREE_SPEED_OPTIONS.map((option) => (
                  <button key={option.value} type="button" aria-pressed={option.value === String(buffer)}
                    className={`${chipClass(option.value === String(buffer))} flex flex-col items-center`}
                    onClick={() => {
                      setHandsFreeBuffer(option.value);
                      redraw();
                    }}>
                    <span>{option.label}</span>
                    <span className="text-[10px] opacity-60">{option.desc}</span>
                  </button>
                ))}
              </div>
            </section>
          </div>
        </motion.div>
      )}
    </AnimatePresence>
  );
}
