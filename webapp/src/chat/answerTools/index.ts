export { useAnswerSlots, REPORT_STATUS_MS, COLLAPSED_PREVIEW_CHARS } from './useAnswerSlots';
export type { AnswerSlotsOptions } from './useAnswerSlots';
