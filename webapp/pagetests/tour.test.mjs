// The first-run tour in the main window, in Chromium on the fake bridge
// with a faked clock: when it opens, how it waits out ghost mode, where its
// card stands and how Skip and the last Next end it for good.
import { beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { pagePerTest } from './harness.mjs';

const WINDOW = {
  'plugin:window|inner_size': { width: 580, height: 460 },
  'plugin:window|outer_position': { x: 300, y: 120 },
  'plugin:window|scale_factor': 1,
  'plugin:window|current_monitor': null,
};

describe('onboarding tour', () => {
  let page;

  const suite = pagePerTest();

  beforeEach(async () => {
    ({ page } = suite);
    await page.setViewportSize({ width: 580, height: 460 });
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  });

  async function mount({ fresh = true } = {}) {
    await page.evaluate(async ([answers, tour]) => {
      if (!tour) localStorage.setItem('onboarding-tour-completed', 'true');
      await (await import('/pagetests/fixtures/mountMainWindow.tsx')).mountMainWindow(answers, { tour });
    }, [WINDOW, fresh]);
    await page.getByTestId('title-bar').waitFor();
  }

  const tour = () => page.getByTestId('tour');
  const counter = () => page.getByTestId('tour-counter').innerText();
  const ghost = async (on) => {
    await page.click(on ? '#tour-ghost-toggle' : '[data-testid=ghost-pill] button');
    await page.getByTestId(on ? 'ghost-pill' : 'title-bar').waitFor();
  };
  const next = () => page.getByRole('button', { name: 'Next →' }).click();

  test('opens 800 ms after the window is shown; ghost mode in that time holds it until 800 ms after it ends', async () => {
    await mount();
    await page.clock.runFor(700);
    await ghost(true);
    await page.clock.runFor(2000);
    assert.equal(await tour().count(), 0);
    await ghost(false);
    await page.clock.runFor(700);
    assert.equal(await tour().count(), 0);
    await page.clock.runFor(100);
    await tour().waitFor();
    assert.equal(await counter(), '1 / 9');
  });

  test('ghost mode mid-tour hides the card, keeping its step, and brings it back after', async () => {
    await mount();
    await page.clock.runFor(800);
    await next();
    await next();
    assert.equal(await counter(), '3 / 9');
    await ghost(true);
    assert.equal(await tour().count(), 0);
    await ghost(false);
    await tour().waitFor();
    assert.equal(await counter(), '3 / 9');
  });

  for (const width of [800, 580, 400]) {
    test(`step 6 at ${width} px stands below the invisibility switch, right-aligned or pulled back to 8 px`, async () => {
      await page.setViewportSize({ width, height: 460 });
      await mount();
      // The window's page fills the viewport, as in the app.
      await page.evaluate(() => { document.querySelector('[data-testid=main-window]').parentElement.style.width = '100%'; });
      await page.clock.runFor(800);
      for (let i = 0; i < 5; i++) await next();
      assert.equal(await counter(), '6 / 9');
      await page.clock.runFor(150);
      await page.getByTestId('tour-ring').waitFor();
      const [card, anchor, scale] = await page.evaluate(() => [
        document.querySelector('[data-testid=tour] [role=dialog]').getBoundingClientRect().toJSON(),
        document.getElementById('tour-stealth-cursor').getBoundingClientRect().toJSON(),
        document.documentElement.getBoundingClientRect().width / document.documentElement.offsetWidth,
      ]);
      assert.ok(Math.abs(card.width - 340 * scale) < 0.5, `card ${card.width}`);
      const wantLeft = Math.max(8 * scale, anchor.right - card.width);
      assert.ok(Math.abs(card.left - wantLeft) < 0.5, `left ${card.left}, want ${wantLeft}`);
      assert.ok(Math.abs(card.top - (anchor.bottom + 12 * scale)) < 0.5, `top ${card.top} below ${anchor.bottom}`);
    });
  }

  test('Skip reads "Skip tour" on step 1 and "Skip" later; either ends the tour for good', async () => {
    await mount();
    await page.clock.runFor(800);
    assert.equal(await page.getByRole('button', { name: 'Skip tour' }).count(), 1);
    await next();
    await page.getByRole('button', { name: 'Skip', exact: true }).click();
    assert.equal(await tour().count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('onboarding-tour-completed')), 'true');
    await page.evaluate(() => window.__unmount());
    await mount({ fresh: false });
    await page.clock.runFor(5000);
    assert.equal(await tour().count(), 0);
  });

  test('"Get Started! 🚀" on step 9 finishes it and stores the key', async () => {
    await mount();
    await page.clock.runFor(800);
    for (let i = 0; i < 8; i++) await next();
    assert.equal(await counter(), '9 / 9');
    await page.getByRole('button', { name: 'Get Started! 🚀' }).click();
    assert.equal(await tour().count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('onboarding-tour-completed')), 'true');
  });
});
