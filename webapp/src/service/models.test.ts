import { describe, expect, it } from 'vitest';
import { AI_MODELS, REPORT_MODEL_ID, VISIBLE_MODELS } from './models';

describe('answer models', () => {
  it('offers fast and pro only, while the report model stays in the table', () => {
    expect(VISIBLE_MODELS.map((model) => model.id)).toEqual(['fast', 'pro']);
    expect(AI_MODELS.map((model) => model.id)).toEqual(['fast', 'live', 'pro', 'report']);
    expect(AI_MODELS.some((model) => model.id === REPORT_MODEL_ID)).toBe(true);
  });
});
