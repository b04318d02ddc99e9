export interface AnalysisCardProps {
  // False while another answer streams: the analysis would have to wait.
  canGenerate: boolean;
  onGenerate: () => void;
  onSkip: () => void;
}

// Offered after the last message row once a dual-audio session has ended.
export function AnalysisCard({ canGenerate, onGenerate, onSkip }: AnalysisCardProps) {
  return (
    <div className="bubble-enter mx-1 rounded-xl border border-violet-500/30 bg-violet-500/10 p-3 text-xs text-neutral-200" data-analysis-card="">
      <div className="mb-1 flex items-center gap-1.5 font-semibold">
        <span aria-hidden>📊</span>
        <span>Interview Analysis</span>
      </div>
      <p className="mb-2 text-neutral-400">
        Get a thorough, no-sugarcoating assessment powered by our smartest model. Covers: technical depth, communication
        style, word choice, delivery, and questions to ask the interviewer.
      </p>
      <div className="flex gap-2">
        <button type="button" disabled={!canGenerate} onClick={onGenerate}
          data-tip={canGenerate ? undefined : 'Wait for the current answer to finish'}
          className="rounded-md bg-violet-600 px-3 py-1 font-medium text-white hover:bg-violet-500 disabled:opacity-40">
          Generate Analysis
        </button>
        <button type="button" onClick={onSkip} className="rounded-md px-3 py-1 text-neutral-400 hover:text-neutral-200">
          Skip
        </button>
      </div>
    </div>
  );
}
