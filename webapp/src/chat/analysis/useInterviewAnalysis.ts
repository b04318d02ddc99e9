import { useCallback, useEffect, useRef, useState } from 'react';
import type { ChatMessage } from '../../conversation';
import { REPORT_MODEL_ID } from '../../service';
import { buildAnalysisTurn, collectAnalysisItems, sessionHasQuestions } from './analysisTurn';

export interface InterviewAnalysisOptions {
  messages: readonly ChatMessage[];
  isStreaming: boolean;
  isRecording: boolean;
  // Grows each time a session has begun streaming: a start that never
  // streamed (refused, stopped, timed out, or unable to connect) leaves the
  // session before it in place.
  startCount: number;
  isVelkInterview: boolean;
  // What the candidate said after the last question.
  velkFinalAnswer: string;
  // Grows at each Clear all.
  clearCount: number;
  runPanelTurn: (content: string, model: string) => Promise<boolean>;
}

export interface InterviewAnalysis {
  analysisOffered: boolean;
  analysisRunning: boolean;
  // Refused (the card stays) while another answer streams.
  generateInterviewAnalysis: () => void;
  skipAnalysis: () => void;
}

// Offers an analysis of the latest dual-audio session once it ends with at
// least one question, and runs it with the report model. Clear all and the
// start of the next session withdraw the offer: it would analyse an empty
// or another session's conversation. A session begins where the conversation
// stood when recording turned on, but only once it has begun streaming.
export function useInterviewAnalysis(options: InterviewAnalysisOptions): InterviewAnalysis {
  const { messages, isStreaming, isRecording, startCount, isVelkInterview, velkFinalAnswer, clearCount, runPanelTurn } = options;
  const [analysisOffered, setAnalysisOffered] = useState(false);
  const [analysisRunning, setAnalysisRunning] = useState(false);
  const analysisStartIndex = useRef(0);
  const latest = useRef({ messages, isVelkInterview, isStreaming, velkFinalAnswer });
  latest.current = { messages, isVelkInterview, isStreaming, velkFinalAnswer };
  const seen = useRef({ isRecording, startCount });
  const recordingStartIndex = useRef(0);
  const sessionRan = useRef(false);

  useEffect(() => {
    const before = seen.current;
    seen.current = { isRecording, startCount };
    const now = latest.current;
    if (!before.isRecording && isRecording) recordingStartIndex.current = now.messages.length;
    if (before.startCount !== startCount) {
      analysisStartIndex.current = recordingStartIndex.current;
      sessionRan.current = true;
      setAnalysisOffered(false);
    }
    if (!before.isRecording || isRecording || !sessionRan.current) return;
    sessionRan.current = false;
    if (now.isVelkInterview && sessionHasQuestions(now.messages, analysisStartIndex.current)) setAnalysisOffered(true);
  }, [isRecording, startCount]);

  const clearsSeen = useRef(clearCount);
  useEffect(() => {
    if (clearsSeen.current === clearCount) return;
    clearsSeen.current = clearCount;
    analysisStartIndex.current = 0;
    recordingStartIndex.current = 0;
    setAnalysisOffered(false);
  }, [clearCount]);

  const running = useRef(false);
  const generateInterviewAnalysis = useCallback(() => {
    const now = latest.current;
    if (now.isStreaming || running.current) return;
    const turn = buildAnalysisTurn(collectAnalysisItems(now.messages, analysisStartIndex.current, now.velkFinalAnswer));
    running.current = true;
    setAnalysisOffered(false);
    setAnalysisRunning(true);
    void runPanelTurn(turn, REPORT_MODEL_ID).then((ran) => {
      running.current = false;
      setAnalysisRunning(false);
      if (!ran) setAnalysisOffered(true);
    });
  }, [runPanelTurn]);

  const skipAnalysis = useCallback(() => setAnalysisOffered(false), []);
  return { analysisOffered, analysisRunning, generateInterviewAnalysis, skipAnalysis };
}
