export { AnalysisCard } from './AnalysisCard';
export type { AnalysisCardProps } from './AnalysisCard';
export { useInterviewAnalysis } from './useInterviewAnalysis';
export type { InterviewAnalysis, InterviewAnalysisOptions } from './useInterviewAnalysis';
export { buildAnalysisTurn, collectAnalysisItems, DEEP_ANALYSIS_PROMPT } from './analysisTurn';
export type { AnalysisItem } from './analysisTurn';
