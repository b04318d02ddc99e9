import { beforeEach, describe, expect, it } from 'vitest';
import {
  getContextFiles, getHandsFreeBuffer, getSystemPrompt, setContextFiles, setSystemPrompt,
} from './storedContext';

beforeEach(() => localStorage.clear());

describe('stored context', () => {
  it('reads absent values as empty', () => {
    expect(getSystemPrompt()).toBe('');
    expect(getContextFiles()).toEqual([]);
  });

  it('keeps what was written', () => {
    setSystemPrompt('Be brief.');
    setContextFiles([{ name: 'cv.pdf', content: 'CV' }]);
    expect(localStorage.getItem('ai-system-prompt')).toBe('Be brief.');
    expect(getContextFiles()).toEqual([{ name: 'cv.pdf', content: 'CV' }]);
  });

  it.each(['not json', '{"name":"x"}', '"text"', '[null]', '[{}]', '[{"name":"a.txt","content":5}]', '[{"name":1,"content":"x"}]', '["cv"]'])(
    'context files stored as %j read as none', (stored) => {
      localStorage.setItem('ai-context-files', stored);
      expect(getContextFiles()).toEqual([]);
    });

  it('keeps the sound entries of a list with broken ones', () => {
    localStorage.setItem('ai-context-files', '[null, {"name":"cv.md","content":"CV","extra":1}, {"name":"x"}]');
    expect(getContextFiles()).toEqual([{ name: 'cv.md', content: 'CV', extra: 1 }]);
  });

  it.each([[null, 1500], ['2000', 2000], ['fast', 1500]])('a stored hands-free buffer %j reads as %d', (stored, expected) => {
    if (stored !== null) localStorage.setItem('hands-free-buffer', stored);
    expect(getHandsFreeBuffer()).toBe(expected);
  });
});
