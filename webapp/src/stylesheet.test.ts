import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

// Every component's source; stylesheets are read as files (the test runner
// hands CSS imports over empty).
const sources = import.meta.glob<string>(['./**/*.tsx', '!./**/*.test.tsx'], { query: '?raw', import: 'default', eager: true });
const readStylesheet = (path: string) => readFileSync(new URL(path, import.meta.url), 'utf8');
const mainStylesheet = readStylesheet('./index.css');

const keyframesIn = (css: string) => new Set([...css.matchAll(/@keyframes\s+([\w-]+)/g)].map((m) => m[1]));

// The keyframes a component can use: the main stylesheet's, and those of the
// stylesheets it imports itself.
function keyframesFor(path: string, source: string): Set<string> {
  const names = keyframesIn(mainStylesheet);
  for (const [, imported] of source.matchAll(/import '(\.[^']+\.css)'/g)) {
    for (const name of keyframesIn(readStylesheet(new URL(imported, new URL(path, import.meta.url)).href))) names.add(name);
  }
  return names;
}

describe('the stylesheet', () => {
  const uses = Object.entries(sources).flatMap(([path, source]) =>
    [...source.matchAll(/animate-\[([\w-]+)_([^\]]*)\]/g)].map((m) => ({ path, name: m[1], timing: m[2], source })));

  it('finds the animations the components name', () => {
    expect(new Set(uses.map((use) => use.name))).toEqual(new Set(['fadeIn', 'slideUp', 'riseIn', 'scaleIn', 'confirmIn']));
  });

  it.each(uses.map((use) => [use.path, use.name, use]))('%s: %s is defined where it is used, and ends', (_path, name, use) => {
    expect(keyframesFor(use.path, use.source)).toContain(name);
    expect(use.timing).not.toContain('infinite');
  });

  it.each([
    ['slideUp', /from\s*{\s*opacity:\s*0;\s*transform:\s*translateY\(10px\)/],
    ['riseIn', /from\s*{\s*opacity:\s*0;\s*transform:\s*translateY\(5px\)/],
    ['scaleIn', /from\s*{\s*opacity:\s*0;\s*transform:\s*scale\(0\.8\)/],
    ['confirmIn', /from\s*{\s*opacity:\s*0;\s*transform:\s*scale\(0\.9\)/],
  ])('%s starts where the controls ask', (name, start) => {
    const block = mainStylesheet.slice(mainStylesheet.indexOf(`@keyframes ${name} `));
    expect(block).toMatch(start);
  });
});
