import { useRef, type ChangeEvent } from 'react';
import { LoaderCircle, Upload, X } from 'lucide-react';
import { MAX_FILES, type ContextFile } from '../conversation';
import { CONTEXT_FILE_ACCEPT } from './contextFiles';
import { formatCharCount } from './counters';
import type { ContextUpload } from './useContextUpload';

const BADGE_COLOURS: Record<string, string> = {
  pdf: 'bg-red-500/20 text-red-300',
  md: 'bg-violet-500/20 text-violet-300',
  json: 'bg-amber-500/20 text-amber-300',
  csv: 'bg-blue-500/20 text-blue-300',
};
const OTHER_BADGE = 'bg-neutral-500/20 text-neutral-300';

const extensionOf = (name: string) => {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
};

interface Props {
  contextFiles: readonly ContextFile[];
  onContextFilesChange: (files: ContextFile[]) => void;
  upload: ContextUpload;
}

export function ContextFileSection({ contextFiles, onContextFilesChange, upload }: Props) {
  const { reading, notices } = upload;
  const input = useRef<HTMLInputElement>(null);

  const handleContextFileUpload = async (event: ChangeEvent<HTMLInputElement>) => {
    const target = event.currentTarget;
    const files = [...(target.files ?? [])];
    // Cleared at once, so the same file can be chosen again.
    target.value = '';
    await upload.upload(files, contextFiles);
  };

  return (
    <section className="flex flex-col gap-1.5">
      <div className="flex items-center justify-between">
        <span className="text-xs font-medium">Context File (Resume)</span>
        {contextFiles.length > 0 && (
          <span className="text-[10px] opacity-50">{formatCharCount(contextFiles[0].content.length)}</span>
        )}
      </div>
      <p className="text-[10px] opacity-50">
        Upload your resume (PDF, Word .docx, TXT, MD - up to 7 pages). AI uses this as your background context.
      </p>
      <div className="flex flex-wrap items-center gap-1.5">
        {contextFiles.map((file, index) => {
          const extension = extensionOf(file.name);
          return (
            <div key={`${index}-${file.name}`} data-tip={`${formatCharCount(file.content.length)} chars`}
              className="flex items-center gap-1.5 rounded-lg border border-white/10 bg-white/5 px-2 py-1 text-[11px]">
              <span className={`rounded px-1 text-[9px] font-semibold ${BADGE_COLOURS[extension] ?? OTHER_BADGE}`}>
                {extension.toUpperCase()}
              </span>
              <span className="max-w-40 truncate">{file.name}</span>
              <span className="opacity-50">{formatCharCount(file.content.length)}</span>
              <button type="button" className="opacity-60 hover:opacity-100"
                onClick={() => onContextFilesChange(contextFiles.filter((_, i) => i !== index))}>
                Remove
              </button>
            </div>
          );
        })}
        {contextFiles.length < MAX_FILES && reading === null && (
          <button type="button" onClick={() => input.current?.click()}
            className="flex items-center gap-1 rounded-lg border border-dashed border-white/20 px-2 py-1 text-[11px] hover:bg-white/5">
            <Upload size={12} /> Upload
          </button>
        )}
        {reading !== null && (
          <div className="flex animate-pulse items-center gap-1 rounded-lg bg-white/5 px-2 py-1 text-[11px]">
            <LoaderCircle size={12} className="animate-spin" /> Parsing {reading}...
          </div>
        )}
        <input ref={input} type="file" accept={CONTEXT_FILE_ACCEPT} multiple hidden
          aria-label="Context file" onChange={(event) => void handleContextFileUpload(event)} />
      </div>
      {notices.map((notice, index) => (
        <div key={`${index}-${notice}`} role="alert" data-testid="upload-notice"
          className="flex items-start gap-1.5 rounded-lg border border-amber-500/30 bg-amber-500/10 px-2 py-1 text-[11px] text-amber-200">
          <span className="flex-1">{notice}</span>
          <button type="button" aria-label="Dismiss" className="opacity-60 hover:opacity-100" onClick={() => upload.dismissNotice(index)}>
            <X size={12} />
          </button>
        </div>
      ))}
    </section>
  );
}
