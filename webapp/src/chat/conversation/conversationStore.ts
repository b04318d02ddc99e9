import { parseAnswerTrailer, PRO_RETRY_SUFFIX, type ChatMessage, type ContextFile } from '../../conversation';
import { __TIMING_API_START__, describeError, streamChat, streamChatWithImages } from '../../service';
import {
  firstPieceTiming, providerStartTiming, screenshotRequestText, screenshotTurnContent, screenshotTurnText,
  visibleStreamingAnswer, type ResponseTiming,
} from './turns';

export const DEFAULT_MODEL_ID = 'fast';
export const PRO_MODEL_ID = 'pro';
// A queued send starts this long after the stream that released it ended.
export const QUEUED_SEND_DELAY_MS = 100;

// The user's context, sent with every turn.
export interface ConversationContext {
  systemPrompt: string;
  contextFiles: readonly ContextFile[];
  jobDescription: string;
}

export interface ConversationOptions {
  context: ConversationContext;
  isVelkInterview: boolean;
  debugLog: (line: string) => void;
  // After Clear all: the panel clears the transcripts, captures and the typed note.
  onCleared?: () => void;
}

export type QueuedSend =
  | { kind: 'text'; content: string }
  | { kind: 'image'; images: readonly string[]; text: string; modelOverride?: string; payloadSuffix?: string };

export interface ConversationState {
  messages: readonly ChatMessage[];
  isStreaming: boolean;
  queuedCount: number;
  selectedModel: string;
  modelByIndex: ReadonlyMap<number, string>;
  screenshotsByIndex: ReadonlyMap<number, readonly string[]>;
  collapsedAnswers: ReadonlySet<number>;
  followUpsByIndex: ReadonlyMap<number, readonly string[]>;
  condensedByIndex: ReadonlyMap<number, string>;
  responseTiming: ResponseTiming | null;
  firstTokenSeen: boolean;
  chatError: string | null;
  // Answers of the panel's own turns (the analysis) whose stream broke off:
  // they keep the text that arrived but are not whole.
  incompleteAnswers: ReadonlySet<number>;
  // Grows by one at each Clear all.
  clearCount: number;
  // Grows by one each time a text turn asks the view to follow the
  // conversation and pin its question to the top.
  pinRequest: number;
}

// What the store needs from the page; tests pass fakes.
export interface ConversationDeps {
  streamChat: typeof streamChat;
  streamChatWithImages: typeof streamChatWithImages;
  now: () => number;
  requestFrame: (callback: () => void) => number;
  cancelFrame: (handle: number) => void;
  setTimer: (callback: () => void, ms: number) => ReturnType<typeof setTimeout>;
  clearTimer: (handle: ReturnType<typeof setTimeout>) => void;
}

export const browserDeps: ConversationDeps = {
  streamChat,
  streamChatWithImages,
  now: () => performance.now(),
  requestFrame: (callback) => requestAnimationFrame(callback),
  cancelFrame: (handle) => cancelAnimationFrame(handle),
  setTimer: (callback, ms) => setTimeout(callback, ms),
  clearTimer: (handle) => clearTimeout(handle),
};

export const INITIAL_STATE: ConversationState = {
  messages: [],
  isStreaming: false,
  queuedCount: 0,
  selectedModel: DEFAULT_MODEL_ID,
  modelByIndex: new Map(),
  screenshotsByIndex: new Map(),
  collapsedAnswers: new Set(),
  followUpsByIndex: new Map(),
  condensedByIndex: new Map(),
  responseTiming: null,
  firstTokenSeen: false,
  chatError: null,
  incompleteAnswers: new Set(),
  clearCount: 0,
  pinRequest: 0,
};

const quoted60 = (text: string) => `"${text.slice(0, 60)}"`;
const withEntry = <V>(map: ReadonlyMap<number, V>, key: number, value: V) => new Map(map).set(key, value);

interface Turn {
  // The conversation up to and including the new user message.
  withQuestion: ChatMessage[];
  model: string;
  open: () => AsyncIterable<string>;
}

// The conversation, its side records and the send queue. State is changed
// here synchronously (a send right after another sees what the first left)
// and handed to React as immutable snapshots.
export class ConversationStore {
  private state: ConversationState = INITIAL_STATE;
  private readonly listeners = new Set<() => void>();
  private streamActive = false;
  private queue: QueuedSend[] = [];
  // The item taken from the queue, waiting out its delay before it runs.
  private taken: { item: QueuedSend; timer: ReturnType<typeof setTimeout> } | null = null;
  private frame: number | null = null;
  private attached = true;
  private latestText = '';
  private requestStartedAt = 0;
  private providerStartedAt = 0;

  constructor(private options: ConversationOptions, private readonly deps: ConversationDeps = browserDeps) {}

  setOptions(options: ConversationOptions): void {
    this.options = options;
  }

  getState = (): ConversationState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private update(patch: Partial<ConversationState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  sendMessage = (text: string): void => this.submitText(text, false);

  sendImageMessage = (images: readonly string[], text: string, modelOverride?: string, payloadSuffix?: string): void =>
    this.submitImage({ kind: 'image', images, text, modelOverride, payloadSuffix }, false);

  // `taken`: the send comes from the head of the queue and runs now.
  private submitText(text: string, taken: boolean): void {
    const { debugLog } = this.options;
    debugLog(`[AI] sendMessage called: ${quoted60(text)} isStreaming=${this.state.isStreaming}`);
    const content = text.trim();
    if (content === '') {
      debugLog('[AI] sendMessage SKIPPED (empty)');
      return;
    }
    if (!taken && this.mustWait()) {
      debugLog(`[AI] sendMessage QUEUED (streaming): ${quoted60(text)}`);
      this.enqueue({ kind: 'text', content });
      return;
    }
    const withQuestion: ChatMessage[] = [...this.state.messages, { role: 'user', content }];
    const collapsedAnswers = new Set(this.state.collapsedAnswers);
    withQuestion.forEach((message, index) => {
      if (message.role === 'assistant') collapsedAnswers.add(index);
    });
    this.update({ chatError: null, messages: withQuestion, collapsedAnswers, pinRequest: this.state.pinRequest + 1 });
    const model = this.state.selectedModel;
    const { context, isVelkInterview } = this.options;
    const condensed = this.state.condensedByIndex;
    void this.runTurn({
      withQuestion,
      model,
      open: () => this.deps.streamChat(model, withQuestion, context.systemPrompt, context.contextFiles,
        context.jobDescription, isVelkInterview, condensed),
    });
  }

  private submitImage(send: Extract<QueuedSend, { kind: 'image' }>, taken: boolean): void {
    const { images, text, modelOverride, payloadSuffix } = send;
    if (images.length === 0) return;
    if (!taken && this.mustWait()) {
      this.enqueue(send);
      return;
    }
    const previous = [...this.state.messages];
    const withQuestion: ChatMessage[] = [...previous, { role: 'user', content: screenshotTurnContent(images.length, text) }];
    this.update({
      chatError: null,
      messages: withQuestion,
      screenshotsByIndex: withEntry(this.state.screenshotsByIndex, previous.length, images),
    });
    const model = modelOverride ?? this.state.selectedModel;
    const { context, isVelkInterview } = this.options;
    const condensed = this.state.condensedByIndex;
    const requestText = screenshotRequestText(text, payloadSuffix);
    void this.runTurn({
      withQuestion,
      model,
      open: () => this.deps.streamChatWithImages(model, images, requestText, context.systemPrompt, context.contextFiles,
        context.jobDescription, previous, isVelkInterview, condensed),
    });
  }

  // Sends the user message at `index` again, at the end of the conversation.
  resend = (index: number): void => {
    const message = this.state.messages[index];
    if (!message || message.role !== 'user') return;
    const images = this.state.screenshotsByIndex.get(index);
    if (images) this.sendImageMessage(images, screenshotTurnText(message.content));
    else this.sendMessage(message.content);
  };

  // Sends the screenshot turn at `index` again to the stronger model.
  retryWithPro = (index: number): void => {
    const message = this.state.messages[index];
    const images = this.state.screenshotsByIndex.get(index);
    if (!message || !images) return;
    this.sendImageMessage(images, screenshotTurnText(message.content), PRO_MODEL_ID, PRO_RETRY_SUFFIX);
  };

  // A turn the panel composes itself for a model of its own choosing (the
  // interview analysis). Refused while an answer streams, so it never writes
  // into another turn's rows. Its answer keeps what arrived when the stream
  // fails, and records no timing, summary or follow-ups. Resolves with
  // whether it ran.
  runPanelTurn = async (content: string, model: string): Promise<boolean> => {
    if (this.streamActive) return false;
    this.streamActive = true;
    const withQuestion: ChatMessage[] = [...this.state.messages, { role: 'user', content }];
    const answerIndex = withQuestion.length;
    this.update({
      isStreaming: true,
      messages: [...withQuestion, { role: 'assistant', content: '' }],
      modelByIndex: withEntry(this.state.modelByIndex, answerIndex, model),
    });
    const { context } = this.options;
    let text = '';
    try {
      for await (const item of this.deps.streamChat(model, withQuestion, context.systemPrompt, context.contextFiles,
        context.jobDescription, false, this.state.condensedByIndex)) {
        if (item === __TIMING_API_START__) continue;
        text += item;
        this.scheduleRender(text, answerIndex);
      }
      this.cancelPendingFrame();
      this.setAnswer(answerIndex, parseAnswerTrailer(text).cleanContent);
    } catch (failure) {
      this.cancelPendingFrame();
      this.setAnswer(answerIndex, visibleStreamingAnswer(text));
      this.update({ chatError: describeError(failure), incompleteAnswers: new Set(this.state.incompleteAnswers).add(answerIndex) });
    } finally {
      this.streamActive = false;
      this.update({ isStreaming: false });
      this.sendNextQueued();
    }
    return true;
  };

  setSelectedModel = (modelId: string): void => {
    this.update({ selectedModel: modelId });
  };

  setAnswerCollapsed = (index: number, collapsed: boolean): void => {
    const collapsedAnswers = new Set(this.state.collapsedAnswers);
    if (collapsed) collapsedAnswers.add(index);
    else collapsedAnswers.delete(index);
    this.update({ collapsedAnswers });
  };

  // Clear all. The panel does not offer it while an answer streams; a call
  // then is refused, since the running stream still writes into the list.
  clearConversation = (): void => {
    if (this.streamActive) return;
    this.queue = [];
    this.cancelTaken();
    this.update({
      messages: [],
      screenshotsByIndex: new Map(),
      modelByIndex: new Map(),
      followUpsByIndex: new Map(),
      condensedByIndex: new Map(),
      collapsedAnswers: new Set(),
      incompleteAnswers: new Set(),
      queuedCount: 0,
      chatError: null,
      clearCount: this.state.clearCount + 1,
    });
    this.options.onCleared?.();
  };

  // While no view shows the conversation nothing is drawn and no queued send
  // is started: the pending frame and the queued sends already taken are
  // cancelled. A stream that runs on still ends its turn. A taken send that
  // had not run yet goes back to the head of the queue, to run first once a
  // view is back.
  detach(): void {
    this.attached = false;
    this.cancelPendingFrame();
    const taken = this.cancelTaken();
    if (!taken) return;
    this.queue = [taken, ...this.queue];
    this.update({ queuedCount: this.queue.length });
  }

  attach(): void {
    this.attached = true;
    if (!this.streamActive && !this.taken && this.queue.length > 0) this.sendNextQueued();
  }

  // First in, first out: a send waits while an answer streams, while earlier
  // sends wait, and while a taken one waits out its delay.
  private mustWait(): boolean {
    return this.streamActive || this.taken !== null || this.queue.length > 0;
  }

  private cancelTaken(): QueuedSend | null {
    const taken = this.taken;
    if (!taken) return null;
    this.deps.clearTimer(taken.timer);
    this.taken = null;
    return taken.item;
  }

  private enqueue(item: QueuedSend): void {
    this.queue = [...this.queue, item];
    this.update({ queuedCount: this.queue.length });
  }

  private sendNextQueued(): void {
    if (!this.attached || this.queue.length === 0) return;
    const [item, ...rest] = this.queue;
    this.queue = rest;
    this.update({ queuedCount: rest.length });
    const timer = this.deps.setTimer(() => {
      this.taken = null;
      // The panel's own turn (the analysis) may have started in the gap; the
      // taken send then keeps its place at the head.
      if (this.streamActive) {
        this.queue = [item, ...this.queue];
        this.update({ queuedCount: this.queue.length });
        return;
      }
      if (item.kind === 'text') this.submitText(item.content, true);
      else this.submitImage(item, true);
    }, QUEUED_SEND_DELAY_MS);
    this.taken = { item, timer };
  }

  private async runTurn({ withQuestion, model, open }: Turn): Promise<void> {
    this.streamActive = true;
    this.requestStartedAt = this.deps.now();
    this.providerStartedAt = 0;
    const answerIndex = withQuestion.length;
    this.update({
      isStreaming: true,
      firstTokenSeen: false,
      responseTiming: null,
      messages: [...withQuestion, { role: 'assistant', content: '' }],
      modelByIndex: withEntry(this.state.modelByIndex, answerIndex, model),
    });
    let text = '';
    try {
      for await (const item of open()) {
        if (item === __TIMING_API_START__) {
          this.providerStartedAt = this.deps.now();
          this.update({ responseTiming: providerStartTiming(this.requestStartedAt, this.providerStartedAt) });
          continue;
        }
        if (!this.state.firstTokenSeen) {
          this.update({
            firstTokenSeen: true,
            responseTiming: firstPieceTiming(this.requestStartedAt, this.providerStartedAt, this.deps.now()),
          });
        }
        text += item;
        this.scheduleRender(text, answerIndex);
      }
      this.cancelPendingFrame();
      this.finishAnswer(answerIndex, text);
    } catch (failure) {
      this.cancelPendingFrame();
      this.update({ chatError: describeError(failure), messages: withQuestion });
    } finally {
      this.streamActive = false;
      this.update({ isStreaming: false });
      this.sendNextQueued();
    }
  }

  private finishAnswer(answerIndex: number, text: string): void {
    const { cleanContent, condensedSummary, followUps } = parseAnswerTrailer(text);
    const patch: Partial<ConversationState> = {
      messages: [...this.state.messages.slice(0, answerIndex), { role: 'assistant', content: cleanContent }],
    };
    if (condensedSummary) {
      patch.condensedByIndex = withEntry(this.state.condensedByIndex, answerIndex, condensedSummary);
      this.options.debugLog(`[AI] CONDENSED[${answerIndex}]: "${condensedSummary}"`);
    }
    if (followUps.length > 0) patch.followUpsByIndex = withEntry(this.state.followUpsByIndex, answerIndex, followUps);
    this.update(patch);
  }

  // Shows the answer so far at the next animation frame, at most once per
  // frame, in the row of that answer.
  private scheduleRender(text: string, answerIndex: number): void {
    this.latestText = text;
    if (this.frame !== null || !this.attached) return;
    this.frame = this.deps.requestFrame(() => {
      this.frame = null;
      this.setAnswer(answerIndex, visibleStreamingAnswer(this.latestText));
    });
  }

  private setAnswer(answerIndex: number, content: string): void {
    const messages = [...this.state.messages];
    messages[answerIndex] = { role: 'assistant', content };
    this.update({ messages });
  }

  private cancelPendingFrame(): void {
    if (this.frame === null) return;
    this.deps.cancelFrame(this.frame);
    this.frame = null;
  }
}
