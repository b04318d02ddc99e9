export { ModelSelector } from './ModelSelector';
export type { ModelSelectorProps, SelectableModel } from './ModelSelector';
export { ChatModelSelector } from './ChatModelSelector';
