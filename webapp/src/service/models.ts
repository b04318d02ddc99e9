export interface AiModel {
  id: string;
  name: string;
  provider: 'openai' | 'perplexity' | 'anthropic';
  description: string;
}

// The service picks the provider by id; the front end only ever sends the id.
export const AI_MODELS: readonly AiModel[] = [
  { id: 'fast', name: 'Fast', provider: 'openai', description: '⚡ Instant answers · most questions' },
  { id: 'live', name: 'Live', provider: 'perplexity', description: '🌐 Real-time web search · current affairs' },
  { id: 'pro', name: 'Pro', provider: 'anthropic', description: '🧠 Smartest · code & vision' },
  { id: 'report', name: 'Report', provider: 'anthropic', description: '📊 Analysis report only (internal)' },
];

// Not offered in the selector, still valid in requests.
export const HIDDEN_MODEL_IDS: readonly string[] = ['report', 'live'];

export const VISIBLE_MODELS: readonly AiModel[] = AI_MODELS.filter((model) => !HIDDEN_MODEL_IDS.includes(model.id));

export const REPORT_MODEL_ID = 'report';
