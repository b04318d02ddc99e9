import { afterEach, describe, expect, it, vi } from 'vitest';
import { VELK_MODE_BLOCK } from './blocks';
import { MAX_CONTEXT_CHARS } from './limits';
import { buildSystemMessage } from './systemMessage';

afterEach(() => vi.restoreAllMocks());

describe('buildSystemMessage', () => {
  it.each([
    { name: 'nothing at all', args: ['', [], '', false], want: '' },
    { name: 'blank prompt and job description', args: ['  \n', [], ' \t ', false], want: '' },
    { name: 'dual-audio mode alone', args: ['', [], '', true], want: VELK_MODE_BLOCK },
    { name: 'prompt is trimmed', args: ['  Be brief.\n', [], '', false], want: 'Be brief.' },
    {
      name: 'every block in order',
      args: ['Be brief.', [{ name: 'notes.md', content: ' raw \n' }], '  Senior SRE ', true],
      want: `Be brief.\n\n${VELK_MODE_BLOCK}\n\n[JOB DESCRIPTION]\nSenior SRE\n\n[CONTEXT FILE: notes.md]\n raw \n`,
    },
    {
      name: 'job description without prompt has no leading blank line',
      args: ['', [], 'Backend role', false],
      want: '[JOB DESCRIPTION]\nBackend role',
    },
  ] as const)('$name', ({ args, want }) => {
    expect(buildSystemMessage(args[0], [...args[1]], args[2], args[3])).toBe(want);
  });

  it.each([
    ['my_CV.pdf', '[RESUME: my_CV.pdf]'],
    ['Resume 2024.docx', '[RESUME: Resume 2024.docx]'],
    ['cover-letter.docx', '[COVER LETTER: cover-letter.docx]'],
    ['resume-and-cover.pdf', '[RESUME: resume-and-cover.pdf]'],
    ['notes.md', '[CONTEXT FILE: notes.md]'],
  ])('file %s is headed %s', (name, header) => {
    expect(buildSystemMessage('', [{ name, content: 'x' }], '', false)).toBe(`${header}\nx`);
  });

  it.each([
    { length: MAX_CONTEXT_CHARS, cut: false },
    { length: MAX_CONTEXT_CHARS + 1, cut: true },
  ])('a message of $length characters is cut: $cut', ({ length, cut }) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const prompt = 'p'.repeat(length);
    const text = buildSystemMessage(prompt, [], '', false);
    expect(text).toBe(prompt.slice(0, MAX_CONTEXT_CHARS));
    if (cut) expect(warn).toHaveBeenCalledWith(`[ai] System message truncated: ${length} → 28000 chars`);
    else expect(warn).not.toHaveBeenCalled();
  });

  it('cuts inside a file block without a marker', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const text = buildSystemMessage('', [{ name: 'a.txt', content: 'y'.repeat(30000) }], '', false);
    expect(text).toHaveLength(MAX_CONTEXT_CHARS);
    expect(text.endsWith('y')).toBe(true);
  });
});
