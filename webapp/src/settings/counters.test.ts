import { describe, expect, it } from 'vitest';
import { admitsEdit, counterTone, formatCharCount } from './counters';

describe('formatCharCount', () => {
  it.each([[0, '0'], [999, '999'], [1000, '1.0K'], [1250, '1.3K'], [28000, '28.0K'], [20000, '20.0K']])('%d → %s', (count, text) => {
    expect(formatCharCount(count)).toBe(text);
  });
});

describe('counterTone', () => {
  it.each([[0, 'dim'], [1400, 'dim'], [1401, 'warning'], [1800, 'warning'], [1801, 'danger'], [2500, 'danger']])(
    '%d of 2000 → %s', (count, tone) => expect(counterTone(count, 2000)).toBe(tone));
});

describe('the edit rule of a limited field', () => {
  const seeded = 'x'.repeat(2500);
  it.each([
    { name: 'typing up to the limit', next: 'x'.repeat(2000), admitted: true },
    { name: 'typing past the limit', next: 'x'.repeat(2001), admitted: false },
    { name: 'deleting one character of a longer seeded prompt', next: seeded.slice(1), admitted: false },
    { name: 'selecting all of it and deleting', next: '', admitted: true },
  ])('$name', ({ next, admitted }) => expect(admitsEdit(next, 2000)).toBe(admitted));
});
