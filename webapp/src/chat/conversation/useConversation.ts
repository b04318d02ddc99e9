import { useEffect, useLayoutEffect, useState, useSyncExternalStore } from 'react';
import { ConversationStore, type ConversationOptions, type ConversationState } from './conversationStore';

export interface Conversation extends ConversationState {
  // A text turn, or queued behind the answer that streams; sends run first in, first out.
  sendText: (text: string) => void;
  // A screenshot turn (same queue as text turns).
  sendImage: (images: readonly string[], text: string, modelOverride?: string, payloadSuffix?: string) => void;
  resend: (index: number) => void;
  retryWithPro: (index: number) => void;
  // A turn the panel composes (the interview analysis); false while an answer streams.
  runPanelTurn: (content: string, model: string) => Promise<boolean>;
  setSelectedModel: (modelId: string) => void;
  setAnswerCollapsed: (index: number, collapsed: boolean) => void;
  clearConversation: () => void;
}

// The chat panel's conversation. The options are read when a send runs, so a
// queued send goes with the context and mode of that moment.
export function useConversation(options: ConversationOptions): Conversation {
  const [store] = useState(() => new ConversationStore(options));
  useLayoutEffect(() => {
    store.setOptions(options);
  });
  useEffect(() => {
    store.attach();
    return () => store.detach();
  }, [store]);
  const state = useSyncExternalStore(store.subscribe, store.getState);
  return {
    ...state,
    sendText: store.sendMessage,
    sendImage: store.sendImageMessage,
    resend: store.resend,
    retryWithPro: store.retryWithPro,
    runPanelTurn: store.runPanelTurn,
    setSelectedModel: store.setSelectedModel,
    setAnswerCollapsed: store.setAnswerCollapsed,
    clearConversation: store.clearConversation,
  };
}
