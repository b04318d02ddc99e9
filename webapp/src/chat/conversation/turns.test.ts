import { describe, expect, it } from 'vitest';
import { screenshotTurnContent, screenshotTurnText, visibleStreamingAnswer } from './turns';

describe('visibleStreamingAnswer', () => {
  it.each([
    ['a whole follow-up line', 'Answer\n→ Why?', 'Answer'],
    ['an arrow still arriving', 'Answer\n→', 'Answer'],
    ['an ASCII arrow still arriving', 'Answer\n-', 'Answer'],
    ['a summary label still arriving', 'Answer\n\n**CONDEN', 'Answer'],
    ['a list item once it is one', 'Answer\n- a', 'Answer\n- a'],
    ['bold text once it is not the label', 'Answer\n**Bo', 'Answer\n**Bo'],
    ['a line that starts like a label and goes elsewhere', 'Answer\nCONTEXT matters', 'Answer\nCONTEXT matters'],
    ['follow-ups that ordinary text follows', '→ one\nmore text', '→ one\nmore text'],
  ])('%s', (_name, text, shown) => {
    expect(visibleStreamingAnswer(text)).toBe(shown);
  });
});

describe('screenshot turns', () => {
  it.each([
    [1, 'look', '📸 1 screenshot captured\nlook'],
    [3, 'two\nlines', '📸 3 screenshots captured\ntwo\nlines'],
    [2, '', '📸 2 screenshots captured\n'],
  ])('%i image(s) with %j', (count, text, content) => {
    expect(screenshotTurnContent(count, text)).toBe(content);
    expect(screenshotTurnText(content)).toBe(text);
  });
});
