import { beforeEach, describe, expect, it } from 'vitest';
import { getContextFiles, getSystemPrompt, setContextFiles, setSystemPrompt } from './storedContext';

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

  it.each(['not json', '{"name":"x"}', '"text"'])('context files stored as %j read as none', (stored) => {
    localStorage.setItem('ai-context-files', stored);
    expect(getContextFiles()).toEqual([]);
  });
});
