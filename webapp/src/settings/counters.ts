// Counts and limits shown by the settings panel.

// 1000 and up as thousands with one decimal ("1.3K"), below as the integer.
export function formatCharCount(count: number): string {
  return count >= 1000 ? `${(count / 1000).toFixed(1)}K` : String(count);
}

export type CounterTone = 'danger' | 'warning' | 'dim';

export function counterTone(count: number, limit: number): CounterTone {
  if (count > limit * 0.9) return 'danger';
  if (count > limit * 0.7) return 'warning';
  return 'dim';
}

// A text field admits an edit only when its result fits. A longer stored text
// (a seeded prompt) stays whole, so shortening it by one is refused too.
export const admitsEdit = (next: string, limit: number) => next.length <= limit;
