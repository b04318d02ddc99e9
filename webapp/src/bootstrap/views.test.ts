import { describe, expect, it } from 'vitest';
import { viewLoaderFor } from './views';

describe('window routing', () => {
  it.each([
    ['snipper', 'overlay'],
    ['main', 'app'],
    ['other', 'app'],
    ['Snipper', 'app'],
    ['', 'app'],
    ['constructor', 'app'],
    ['__proto__', 'app'],
  ])('label %j gets the %s view', async (label, expected) => {
    const module = await viewLoaderFor(label)();
    const overlay = (await import('../snipper/SnipperOverlay')).default;
    expect(module.default === overlay ? 'overlay' : 'app').toBe(expected);
  });
});
