import { describe, expect, it } from 'vitest';
import { viewLoaderFor } from './views';

// The first load of the app view transforms the whole app, which takes
// seconds when the suite's workers share a busy machine.
const WHOLE_APP_IMPORT_MS = 30_000;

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
  }, WHOLE_APP_IMPORT_MS);
});
