import { parseInterviewTurn, type ChatMessage } from '../../conversation';

// The head of the analysis turn, one entry a line.
export const DEEP_ANALYSIS_PROMPT: readonly string[] = [
  '[DEEP INTERVIEW ANALYSIS - PRO MODEL]',
  'You are an expert interview coach. Analyze this velk interview session with brutal honesty.',
  '',
  'You have access to: (1) the interviewer\'s questions, (2) the AI-suggested answer the candidate was shown for each question, and (3) what the candidate ACTUALLY said (their raw, unedited response). Speaking from the suggested answers is how this tool is meant to be used, and the interviewer never sees them. So judge only what the interviewer heard: content, clarity, structure and delivery. Never criticise the candidate for following, reading or closely matching a suggestion, and do not mention suggestions, scripts, reading or AI anywhere in the feedback. Use the suggestions only to tell a speech-to-text error from what the candidate really said. When something is missing or weak, just show how to answer better, without saying where the weakness came from.',
  '',
  'Provide a thorough analysis in the following structure. Use markdown formatting.',
  '',
  '**📊 Overall Performance Score** - X/10 with 2-3 sentence justification',
  '',
  '**🔍 Question-by-Question Breakdown** - For each question:',
  '- What the interviewer asked',
  '- How the candidate responded (quote specific parts)',
  '- What was strong about the response',
  '- What was weak or missing',
  '- How to improve the answer',
  '',
  '**🗣️ Communication & Delivery Analysis** - THIS IS CRITICAL:',
  '- **Fillers & hedging:** Did the candidate use "um", "uh", "like", "basically", "kind of", "sort of"? Quote examples.',
  '- **Word choice:** Were they precise or vague? Did they use strong action verbs or passive language?',
  '- **Confidence level:** Did responses sound confident or uncertain? Quote weak phrasing.',
  '- **Conciseness:** Were answers rambling or focused? Did they answer the actual question asked?',
  '- **Structure:** Did they use STAR format when appropriate? Did they give concrete examples?',
  '- **Technical vocabulary:** Did they use appropriate technical terms for their level?',
  '',
  '**✅ Top 3 Strongest Moments** - Quote the best parts of the candidate\'s actual responses',
  '',
  '**⚠️ Top 3 Weakest Moments** - Quote the weakest parts and explain exactly how to fix them',
  '',
  '**🎯 Actionable Improvement Plan** - 5-7 specific, implementable tips (not generic advice)',
  '',
  '**💬 Questions to Ask the Interviewer** - 3-5 smart questions based on the JD and discussion that demonstrate genuine interest and strategic thinking',
  '',
  '**📝 Rewritten Sample Answers** - For the 2 weakest responses, provide a complete rewritten answer the candidate should practice',
  '',
  'Be direct. No sugarcoating. Quote the candidate\'s actual words when critiquing. This analysis should feel like feedback from a senior hiring manager, not a friend.',
  '',
  'NOTE: Candidate responses are captured via live speech-to-text and may contain minor transcription artifacts, background audio fragments, or incomplete phrases. Focus on the substantive technical content and ignore obvious non-interview noise (e.g., meta-commentary about audio/recording).',
  'Speech-to-text often mishears technical terms (e.g. "nanobytes" for "terabytes", "ML based" for "YAML-based"). Treat a term that sounds like the right one as a transcription error, not a mistake by the candidate, unless the surrounding words show they really got it wrong. A response that ends mid-sentence usually means the interviewer asked the next question - do not count that as running long or losing the thread.',
  '',
  '--- STRUCTURED INTERVIEW TRANSCRIPT ---',
];

export interface AnalysisItem {
  question: string;
  candidateResponse: string;
  suggestion: string;
}

// What the candidate was shown, without its trailer lines, on one line.
export const SUGGESTION_MAX_CHARS = 600;
const NO_RESPONSE = 'No response captured';
const ENDED_BEFORE_RESPONSE = 'Interview ended before candidate responded';

function suggestionOf(answer: ChatMessage | undefined): string {
  if (!answer || answer.role !== 'assistant') return '';
  return answer.content
    .split('\n')
    .filter((line) => !/^\s*(→|CONDENSED:)/.test(line))
    .join(' ')
    .replace(/\s+/g, ' ')
    .trim()
    .slice(0, SUGGESTION_MAX_CHARS);
}

// Whether the session that started at `startIndex` asked any dual-audio question.
export function sessionHasQuestions(messages: readonly ChatMessage[], startIndex: number): boolean {
  return messages.slice(startIndex).some((message) => message.role === 'user' && parseInterviewTurn(message.content).question !== null);
}

// One item per question of the session. The candidate's reply to a question
// arrives with the next question's turn; the last one is what they said
// after the final question.
export function collectAnalysisItems(messages: readonly ChatMessage[], startIndex: number, finalAnswer: string): AnalysisItem[] {
  const raw: { question: string; previousAnswer: string; suggestion: string }[] = [];
  for (let index = Math.max(0, startIndex); index < messages.length; index++) {
    const message = messages[index];
    if (message.role !== 'user' || !/interviewer's question:/i.test(message.content)) continue;
    const parsed = parseInterviewTurn(message.content);
    raw.push({
      question: parsed.question || message.content.trim(),
      previousAnswer: parsed.previousAnswer,
      suggestion: suggestionOf(messages[index + 1]),
    });
  }
  return raw.map((item, i) => {
    const isLast = i === raw.length - 1;
    const response = (isLast ? finalAnswer : raw[i + 1].previousAnswer).trim();
    return {
      question: item.question,
      suggestion: item.suggestion,
      candidateResponse: response || (isLast ? ENDED_BEFORE_RESPONSE : NO_RESPONSE),
    };
  });
}

// The analysis turn: the prompt, then the transcript in three blocks.
export function buildAnalysisTurn(items: readonly AnalysisItem[]): string {
  const lines = [
    ...DEEP_ANALYSIS_PROMPT,
    '',
    "=== INTERVIEWER'S QUESTIONS ===",
    ...items.map((item, i) => `Q${i + 1}: ${item.question}`),
    '',
    '=== AI-SUGGESTED ANSWERS SHOWN TO THE CANDIDATE (first part of each) ===',
    ...items.map((item, i) => `S${i + 1} (for Q${i + 1}): ${item.suggestion || 'none'}`),
    '',
    "=== CANDIDATE'S ACTUAL RESPONSES ===",
    ...items.map((item, i) => `R${i + 1} (to Q${i + 1}): ${item.candidateResponse}`),
  ];
  return lines.map((line) => `${line}\n`).join('');
}
