export { API_BASE_URL } from './apiBase';
export { AI_MODELS, HIDDEN_MODEL_IDS, VISIBLE_MODELS, REPORT_MODEL_ID } from './models';
export type { AiModel } from './models';
export { NETWORK_ERROR_MSG, SESSION_EXPIRED_MSG, NetworkError, describeError } from './errors';
export { verifiedAuthToken, authorizedFetch } from './session';
export {
  expireSession, logOut, stopCaptureSessions, sessionExpiredNoticePending, clearSessionExpiredNotice,
} from '../auth/sessionEnd';
export { streamChat, streamChatWithImages, __TIMING_API_START__ } from './chat';
export type { ChatRequest, RequestMessage, ImageBlock, TextBlock } from './chat';
export { readEventStream } from './eventStream';
export {
  getSystemPrompt, setSystemPrompt, getJobDescription, setJobDescription,
  getContextFiles, setContextFiles, getVocabulary, setVocabulary, getHandsFreeBuffer, setHandsFreeBuffer,
} from './storedContext';
export {
  MAX_CONTEXT_CHARS, MAX_SYSTEM_PROMPT_CHARS, MAX_JD_CHARS, MAX_FILE_CHARS, MAX_FILES,
} from '../conversation';
