// The main window's presentation in Chromium on the fake bridge: zoom by
// width, ghost mode in and out at scale 1 and 2, undone when the window
// goes away, and its failure paths.
import { beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { pagePerTest } from './harness.mjs';

const WINDOW = (scale, { failSize = false } = {}) => ({
  'plugin:window|inner_size': { width: 580 * scale, height: 460 * scale },
  'plugin:window|outer_position': { x: 300 * scale, y: 120 * scale },
  'plugin:window|scale_factor': scale,
  'plugin:window|current_monitor': { name: 's', position: { x: 0, y: 0 }, size: { width: 1920 * scale, height: 1080 * scale }, scaleFactor: scale },
  ...(failSize ? { 'plugin:window|set_size': new Error('set_size is not supported by this shell') } : {}),
});

describe('main window presentation', () => {
  let page;
  let consoleLines;

  const suite = pagePerTest({ clock: false });

  async function mount(answers = {}, viewport = { width: 580, height: 460 }) {
    await page.setViewportSize(viewport);
    await page.evaluate(async (a) => (await import('/pagetests/fixtures/mountMainWindow.tsx')).mountMainWindow(a), answers);
    await page.getByTestId('title-bar').waitFor();
  }

  beforeEach(async () => {
    ({ page, consoleLines } = suite);
  });

  // Window commands in order, with their arguments.
  const windowCalls = () => page.evaluate(() => window.__transport.calls
    .filter((c) => /set_(size|min_size|max_size|position)$/.test(c.cmd))
    .map((c) => [c.cmd.split('|')[1], c.args.width ?? c.args.x ?? null, c.args.height ?? c.args.y ?? null]));

  test('the content scales with the window width', async () => {
    await mount({}, { width: 800, height: 460 });
    for (const [width, zoom] of [[520, 0.8], [400, 0.75], [650, 1], [800, 1]]) {
      await page.setViewportSize({ width, height: 460 });
      await page.waitForFunction((t) => document.documentElement.style.transform === t, zoom === 1 ? '' : `scale(${zoom})`)
        .catch(() => {});
      const seen = await page.evaluate(() => [document.documentElement.style.transform, parseFloat(document.documentElement.style.width) || 100]);
      assert.equal(seen[0], zoom === 1 ? '' : `scale(${zoom})`, `${width} px`);
      assert.ok(Math.abs(seen[1] - 100 / zoom) < 0.01, `${width} px grows the root to ${seen[1]} %`);
    }
  });

  for (const scale of [1, 2]) {
    test(`ghost mode at scale ${scale}: the pill's size, pinned, then the saved logical geometry and the normal minimum`, async () => {
      await mount(WINDOW(scale));
      await page.click('#tour-ghost-toggle');
      await page.getByTestId('ghost-pill').waitFor();
      assert.ok(await page.getByTestId('main-panel').isHidden());
      // Pinned to its size, so the shell's resize band along the edges cannot shrink it away.
      assert.deepEqual((await windowCalls()).slice(0, 4),
        [['set_min_size', 1, 1], ['set_size', 140, 44], ['set_min_size', 140, 44], ['set_max_size', 140, 44]]);
      assert.ok(consoleLines.some((l) => l.startsWith('[ghost-mode] Saved window:')));
      await page.getByRole('button', { name: 'Show app' }).click();
      await page.getByTestId('title-bar').waitFor();
      const calls = await windowCalls();
      assert.deepEqual(calls.slice(-4), [['set_max_size', null, null], ['set_size', 580, 460],
        ['set_position', 300 * scale, 120 * scale], ['set_min_size', 480, 340]]);
    });
  }

  test('the main window going away in ghost mode gives the window its geometry and minimum back', async () => {
    await mount(WINDOW(2));
    await page.click('#tour-ghost-toggle');
    await page.getByTestId('ghost-pill').waitFor();
    const kept = () => page.evaluate(() => JSON.parse(sessionStorage.getItem('ghost-mode-restore')));
    assert.deepEqual(await kept(), { width: 580, height: 460, x: 300, y: 120 });
    const entered = (await windowCalls()).length;
    await page.evaluate(() => window.__unmount());
    await page.waitForFunction((n) => window.__transport.calls.filter((c) => /set_(size|min_size|max_size|position)$/.test(c.cmd)).length >= n + 4,
      entered);
    assert.deepEqual((await windowCalls()).slice(entered), [['set_max_size', null, null], ['set_size', 580, 460],
      ['set_position', 600, 240], ['set_min_size', 480, 340]]);
    assert.equal(await kept(), null);
  });

  test('a failed resize into the pill keeps the normal window and its minimum', async () => {
    await mount(WINDOW(2, { failSize: true }));
    await page.click('#tour-ghost-toggle');
    await page.waitForFunction(() => window.__transport.calls.filter((c) => c.cmd.endsWith('set_min_size')).length === 2);
    assert.deepEqual(await windowCalls(), [['set_min_size', 1, 1], ['set_size', 140, 44], ['set_min_size', 480, 340]]);
    assert.ok(await page.getByTestId('main-panel').isVisible());
    assert.ok(consoleLines.some((l) => l.startsWith('[ghost-mode] Error:')));
  });

  test('the pill is pulled back onto the monitor, in physical pixels at scale 2', async () => {
    const answers = { ...WINDOW(2), 'plugin:window|outer_position': { x: -260, y: 2100 } };
    await mount(answers);
    await page.click('#tour-ghost-toggle');
    await page.getByTestId('ghost-pill').waitFor();
    await page.evaluate(() => { window.__answers['plugin:window|inner_size'] = { width: 280, height: 88 }; });
    await page.waitForFunction(() => window.__transport.calls.some((c) => c.cmd.endsWith('set_position') && c.args.x === -160))
      .catch(() => {});
    const moves = (await windowCalls()).filter(([cmd]) => cmd === 'set_position');
    assert.deepEqual(moves.at(-1), ['set_position', -160, 2072]);
  });

  test('"?" toggles the shortcuts overlay outside text and in the empty note field, types nothing then, and closes it from anywhere; the dim area closes it, the card does not', async () => {
    await mount();
    const card = page.getByRole('dialog', { name: 'Keyboard Shortcuts' });
    const field = page.locator('#chat-input');
    const pressOutsideFields = async () => {
      await page.evaluate(() => document.activeElement?.blur());
      await page.keyboard.press('?');
    };
    const pressInField = async (text) => {
      await field.fill(text);
      await field.press('?');
    };
    await pressOutsideFields();
    await card.waitFor();
    await card.click();
    assert.ok(await card.isVisible());
    await pressOutsideFields();
    await card.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Keyboard shortcuts' }).click();
    await card.waitFor();
    await page.getByTestId('shortcuts-backdrop').click({ position: { x: 20, y: 20 } });
    await card.waitFor({ state: 'detached' });

    // The empty note field: "?" opens, and "?" closes again, typing nothing.
    await pressInField('');
    await card.waitFor();
    await field.press('?');
    await card.waitFor({ state: 'detached' });
    assert.equal(await field.inputValue(), '');
    // After text it is a question mark. Had it opened the overlay, the
    // press outside the fields would close it again instead of opening it.
    await pressInField('Why');
    assert.equal(await field.inputValue(), 'Why?');
    await pressOutsideFields();
    await card.waitFor();
    // Open, "?" closes it from a field with text too, and types nothing.
    await field.press('?');
    await card.waitFor({ state: 'detached' });
    assert.equal(await field.inputValue(), 'Why?');
  });
});
