import { describe, expect, it } from 'vitest';
import { isIncompleteJson } from './jsonPrefix';

describe('isIncompleteJson', () => {
  it.each([
    '', '  ', '{', '{"', '{"choices', '{"choices"', '{"choices":', '{"choices": [', '{"choices":[{"delta":{"content":"Hel',
    '{"a":"\\', '{"a":"\\u00', '{"a":tr', '{"a":nu', '{"a":-', '{"a":1.', '{"a":1e', '{"a":1e+', '{"a":[1,', '{"a":1,',
    '[', '[1', '"abc', '{"a":{"b":[]}',
  ])('%j is cut short', (text) => {
    expect(isIncompleteJson(text)).toBe(true);
  });

  it.each([
    '{"a":1}', '{"a":1}}', '{a:1}', "{'a':1}", '{"a" 1}', '{"a":1 "b"}', '{"a":tru}', '{"a":nul,', '{"a":01',
    '{"a":1.}', '{"a":.5}', '{"a":"\\x"}', '{"a":"\\u00g0"}', '{"a":"line\nbreak"}', '[1]]', 'hello', '{"a":1,}',
    '{"a":[1 2', '}', 'nulll',
  ])('%j is malformed or complete', (text) => {
    expect(isIncompleteJson(text)).toBe(false);
  });
});
