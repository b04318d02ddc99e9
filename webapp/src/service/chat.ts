import {
  ANALYSIS_REQUEST_PREFIX, buildSystemMessage, compactHistory, turnHintLines,
  type ChatMessage, type CondensedSummaries, type ContextFile,
} from '../conversation';
import { readEventStream, type StreamItem } from './eventStream';
import { NetworkError } from './errors';
import { AI_MODELS, type AiModel } from './models';
import { authorizedFetch } from './session';

// Yielded in place of the service's "provider call started" item; callers
// take their timings from it and must not show it.
export const __TIMING_API_START__ = '__TIMING_API_START__';

export interface ImageBlock {
  type: 'image';
  source: { type: 'base64'; media_type: 'image/png'; data: string };
}
export interface TextBlock {
  type: 'text';
  text: string;
}
export interface RequestMessage {
  role: ChatMessage['role'];
  content: string | (ImageBlock | TextBlock)[];
}
export interface ChatRequest {
  messages: RequestMessage[];
  model: string;
  systemPrompt?: string;
}

function findModel(modelId: string): AiModel {
  const model = AI_MODELS.find((row) => row.id === modelId);
  if (!model) throw new Error(`Unknown model: ${modelId}`);
  return model;
}

function chatItem(item: StreamItem): string | undefined {
  if (item.timing === 'api_start') return __TIMING_API_START__;
  const choices = item.choices;
  if (!Array.isArray(choices)) return undefined;
  const content = (choices[0] as { delta?: { content?: unknown } } | undefined)?.delta?.content;
  return typeof content === 'string' ? content : undefined;
}

async function* postChat(request: ChatRequest): AsyncGenerator<string> {
  const response = await authorizedFetch('/chat', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(request),
  });
  if (!response.ok) {
    let text: string;
    try {
      text = await response.text();
    } catch (error) {
      throw new NetworkError(error);
    }
    throw new Error(`Proxy error ${response.status}: ${text}`);
  }
  if (!response.body) throw new Error('No response stream');
  yield* readEventStream(response.body, chatItem);
}

// Streams the answer to the last message of `conversation`. Nothing is sent
// until the first piece is asked for.
export async function* streamChat(
  modelId: string,
  conversation: readonly ChatMessage[],
  systemPrompt: string,
  contextFiles: readonly ContextFile[],
  jobDescription: string,
  velkMode = false,
  condensedSummaries: CondensedSummaries = new Map(),
): AsyncGenerator<string> {
  const model = findModel(modelId);
  const system = buildSystemMessage(systemPrompt, contextFiles, jobDescription, velkMode);
  const messages: RequestMessage[] = compactHistory(conversation, condensedSummaries, velkMode);
  const last = messages.at(-1);
  if (last && last.role === 'user' && typeof last.content === 'string'
    && !last.content.startsWith(ANALYSIS_REQUEST_PREFIX)) {
    const hints = turnHintLines(last.content, messages.length, velkMode);
    if (hints.length > 0) messages[messages.length - 1] = { ...last, content: [last.content, ...hints].join('\n') };
  }
  yield* postChat({ messages, model: model.id, ...(system === '' ? {} : { systemPrompt: system }) });
}

// Streams the answer to a screenshot question: the images and the request
// text in one user message after the earlier conversation's text messages.
export async function* streamChatWithImages(
  modelId: string,
  images: readonly string[],
  requestText: string,
  systemPrompt: string,
  contextFiles: readonly ContextFile[],
  jobDescription: string,
  earlier: readonly ChatMessage[],
  velkMode = false,
  condensedSummaries: CondensedSummaries = new Map(),
): AsyncGenerator<string> {
  const model = findModel(modelId);
  const system = buildSystemMessage(systemPrompt, contextFiles, jobDescription, velkMode);
  const kept: RequestMessage[] = earlier.length === 0 ? [] : compactHistory(earlier, condensedSummaries, velkMode)
    .filter((message) => typeof message.content === 'string' && message.content.trim() !== '')
    .map(({ role, content }) => ({ role, content }));
  const question: RequestMessage = {
    role: 'user',
    content: [
      ...images.map((data): ImageBlock => ({ type: 'image', source: { type: 'base64', media_type: 'image/png', data } })),
      { type: 'text', text: requestText },
    ],
  };
  yield* postChat({ messages: [...kept, question], systemPrompt: system, model: model.id });
}
