import { afterEach, describe, expect, it } from 'vitest';
import { PAGE_HIDDEN_ATTRIBUTE, trackPageVisibility } from './pageVisibility';

let state: DocumentVisibilityState = 'visible';
Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });

const become = (next: DocumentVisibilityState) => {
  state = next;
  document.dispatchEvent(new Event('visibilitychange'));
};
const marked = () => document.documentElement.hasAttribute(PAGE_HIDDEN_ATTRIBUTE);

describe('trackPageVisibility', () => {
  let undo = () => {};
  afterEach(() => {
    undo();
    state = 'visible';
  });

  it.each([['visible', false], ['hidden', true]] as const)('a page loaded %s is marked: %s', (initial, expected) => {
    state = initial;
    undo = trackPageVisibility();
    expect(marked()).toBe(expected);
  });

  it('follows the page as it is hidden and shown again', () => {
    undo = trackPageVisibility();
    become('hidden');
    expect(marked()).toBe(true);
    become('visible');
    expect(marked()).toBe(false);
  });

  it('stops following once undone', () => {
    undo = trackPageVisibility();
    become('hidden');
    undo();
    expect(marked()).toBe(false);
    become('hidden');
    expect(marked()).toBe(false);
  });
});
