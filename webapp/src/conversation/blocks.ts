// Fixed instruction texts added to the system message or to a turn.

export const QUESTION_LABEL = "Interviewer's question:";
export const PREVIOUS_ANSWER_LABEL = "candidate's answer to the previous question";

export const VELK_MODE_BLOCK = [
  '[VELK INTERVIEW MODE]',
  'You are helping a candidate velk a live interview. The candidate reads your answer and says it in their own words.',
  '- "Interviewer\'s question:" is the question you need to answer now.',
  "- [candidate's answer to the previous question: ...] is what the candidate actually said out loud in reply to the PREVIOUS question, from live transcription. It is not an attempt at the current question - never use it to shape the current answer's topic.",
  '- Use what the candidate has said for continuity. It is what the interviewer heard, so stay consistent with the facts, numbers, technologies and stories they stated, even where they differ from your earlier suggestion - unless they were factually wrong, in which case help them correct it naturally.',
  '- Do not reuse a story, project or decision the candidate has already told for a different question. Pick a different example from the resume, unless the interviewer asks about that one again.',
  '- When the interviewer follows up on something the candidate said, answer from what the candidate actually said.',
  '- Keep answers concise, structured, and interview-ready.',
].join('\n');

export const CONTINUITY_BLOCK =
  '[CONTINUITY: The candidate has already answered the earlier questions above. Unless this question asks about something said earlier, do not reuse a story, project or decision already used in an earlier answer - pick a different example from the resume, or a clearly different part of the same project if the resume has no other. Different means a different situation AND a different kind of decision or lesson, not the same idea in a new setting: if an earlier answer was about choosing the safer, slower option, this one must not be about that too. Stay consistent with the facts and numbers the candidate stated.]';

export const SPOKEN_ANSWER_BLOCK =
  '[SPOKEN ANSWER: The candidate will say this out loud, live, glancing at the screen. Write it to be spoken, not read. First the answer itself in 120-180 words: short sentences of under 15 words, one idea per sentence, contractions (I\'d, we\'re, it\'s), plain everyday words, first person. Name at most two tools in any sentence and at most six in the whole answer - the rest go in the talking points. Write numbers the way a person says them ("about fifty terabytes", "over a hundred services"). Only use numbers, team sizes, dates and names that appear in the resume, the job description or the candidate\'s earlier answers; if the question needs one that is not there, write a placeholder in square brackets such as [team size] for the candidate to fill in. Then a line "**If they ask more:**" followed by 3-4 bullets starting with "- ", each a few keywords or a short phrase - talking points to expand on, not sentences, and never starting with an arrow. Do not add filler words. This overrides any length, paragraph, tool-naming or 300-500 word instruction above.]';

// Appended (after a blank line) to a screenshot question re-sent to the
// stronger model; it goes into the request only.
export const PRO_RETRY_SUFFIX =
  '[RETRY: the answer to this screenshot already in the conversation above came from a faster, weaker model. Give a better one. Keep what is correct, fix what is wrong or shallow, and add the depth it missed; if it is wrong, discard it rather than building on it. Do not mention the previous attempt, do not compare the two answers, and do not say you are revising anything - just give the improved answer on its own.]';

// The interview analysis request; it never gets per-turn hints.
export const ANALYSIS_REQUEST_PREFIX = '[DEEP INTERVIEW ANALYSIS';
