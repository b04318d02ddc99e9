import { Check, Copy, Download, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import type { ChatMessage } from '../../conversation';
import { describeReportExport, exportAnalysisReport, type ReportExport } from '../../report';
import type { AnswerSlots } from '../answers';
import { isAnalysisRequest } from '../answers/rowText';

// How long the outcome of a report export stays on its button.
export const REPORT_STATUS_MS = 2500;
export const COLLAPSED_PREVIEW_CHARS = 80;

export interface AnswerSlotsOptions {
  messages: readonly ChatMessage[];
  isStreaming: boolean;
  collapsedAnswers: ReadonlySet<number>;
  setAnswerCollapsed: (index: number, collapsed: boolean) => void;
  // Analysis answers that broke off: no report is made of them.
  incompleteAnswers?: ReadonlySet<number>;
  exportReport?: (analysis: string) => Promise<ReportExport>;
  copyText?: (text: string) => Promise<void>;
}

interface ReportStatus { index: number; outcome: ReportExport | null }

const ACTION = 'rounded p-1 text-neutral-400 hover:bg-white/10 hover:text-neutral-200';
const copyToClipboard = (text: string) => navigator.clipboard.writeText(text);

// What the panel adds to answer rows: collapsing, and the copy and report buttons.
export function useAnswerSlots(options: AnswerSlotsOptions): (index: number, content: string) => AnswerSlots | undefined {
  const { messages, isStreaming, collapsedAnswers, setAnswerCollapsed, incompleteAnswers } = options;
  const exportReport = options.exportReport ?? exportAnalysisReport;
  const copyText = options.copyText ?? copyToClipboard;
  // reportSavedIndex, with what the export really did once it is known.
  const [reportStatus, setReportStatus] = useState<ReportStatus | null>(null);
  const clearTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(clearTimer.current);
    };
  }, []);

  const downloadReport = useCallback((index: number, content: string) => {
    clearTimeout(clearTimer.current);
    setReportStatus({ index, outcome: null });
    void exportReport(content).then((outcome) => {
      if (!mounted.current) return;
      setReportStatus((status) => (status?.index === index ? { index, outcome } : status));
      // The outcome stays readable for a while after it is known.
      clearTimeout(clearTimer.current);
      clearTimer.current = setTimeout(() => setReportStatus(null), REPORT_STATUS_MS);
    });
  }, [exportReport]);

  const lastIndex = messages.length - 1;
  return (index, content) => {
    const slots: AnswerSlots = {};
    if (index !== lastIndex) {
      if (collapsedAnswers.has(index)) {
        slots.body = (
          <button type="button" className="w-full text-left text-neutral-400" onClick={() => setAnswerCollapsed(index, false)}>
            {content.slice(0, COLLAPSED_PREVIEW_CHARS).trim()}…{' '}
            <span className="text-[10px] text-violet-400">show more</span>
          </button>
        );
      } else {
        slots.footer = (
          <button type="button" className="mt-1 text-[10px] text-neutral-500 hover:text-neutral-300"
            onClick={() => setAnswerCollapsed(index, true)}>
            ▲ show less
          </button>
        );
      }
    }
    if (content && !isStreaming) {
      const offersReport = isAnalysisRequest(messages[index - 1]?.content) && !incompleteAnswers?.has(index);
      const status = reportStatus?.index === index ? reportStatus : null;
      const outcome = status?.outcome ?? null;
      slots.actions = (
        <>
          {offersReport && (
            // "✓" only once the report is saved; a click meanwhile exports again, after this one.
            <button type="button" className={ACTION} onClick={() => downloadReport(index, content)}
              aria-busy={(status && !outcome) || undefined} data-report-outcome={outcome?.kind}
              data-tip={outcome ? describeReportExport(outcome) : status ? 'Saving report…' : 'Download analysis report'}>
              {!outcome && <Download size={12} aria-label="Download analysis report" />}
              {outcome && outcome.kind !== 'failed' && <Check size={12} aria-label="Report saved" />}
              {outcome?.kind === 'failed' && <X size={12} aria-label="Report not saved" />}
            </button>
          )}
          <button type="button" className={ACTION} data-tip="Copy response"
            onClick={() => void copyText(content).catch(() => {})}>
            <Copy size={12} aria-label="Copy response" />
          </button>
        </>
      );
    }
    return slots;
  };
}
