// The title bar in Chromium on the fake bridge with a faked clock: its drag,
// the invisibility confirmation, the account menu and the update stages.
import { beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { pagePerTest } from './harness.mjs';

describe('title bar', () => {
  let page;
  let consoleLines;

  const suite = pagePerTest();

  async function mount(options = {}) {
    await page.evaluate(async (o) => (await import('/pagetests/fixtures/mountTitleBar.tsx')).mountTitleBar(o), options);
    await page.getByTestId('title-bar').waitFor();
  }

  beforeEach(async () => {
    ({ page, consoleLines } = suite);
  });

  const commands = () => page.evaluate(() => window.__commands());
  const actions = () => page.evaluate(() => window.__actions);
  const count = (name) => page.evaluate((n) => window[n].length, name);
  const answerCheck = (index, update) => page.evaluate(([i, u]) => window.__checks[i].resolve(u), [index, update]);
  const failCheck = (index) => page.evaluate((i) => window.__checks[i].reject(new Error('feed down')), index);
  const menuText = () => page.getByRole('menu').innerText();

  async function openMenuWithUpdate() {
    await page.clock.runFor(3000);
    await answerCheck(0, { version: '2.0.0' });
    await page.getByTestId('update-dot').waitFor();
    await page.getByRole('button', { name: /^Account / }).click();
    await page.getByTestId('update-button').click();
  }

  test('drags start from the label and empty space on the primary button only; never from controls', async () => {
    await mount();
    const bar = await page.getByTestId('title-bar').boundingBox();
    const label = page.getByText('Velkaro', { exact: true });
    const drags = async () => (await commands()).filter((c) => c === 'plugin:window|start_dragging').length;
    const rows = [
      ['label, primary', () => label.click(), 1],
      ['empty space, primary', () => page.mouse.click(bar.x + bar.width / 2, bar.y + bar.height / 2), 1],
      ['label, secondary', () => label.click({ button: 'right' }), 0],
      ['label, middle', () => label.click({ button: 'middle' }), 0],
      ['ghost toggle', () => page.click('#tour-ghost-toggle'), 0],
      ['shortcuts button', () => page.getByRole('button', { name: 'Keyboard shortcuts' }).click(), 0],
      ['quit button', () => page.getByRole('button', { name: 'Quit app' }).click(), 0],
    ];
    for (const [what, press, want] of rows) {
      const before = await drags();
      await press();
      assert.equal(await drags() - before, want, what);
    }
    assert.ok((await commands()).includes('quit'));
    assert.deepEqual(await actions(), ['ghost', 'shortcuts']);
  });

  test('invisibility: off needs "Make Visible", Cancel and repeated clicks change nothing, on is at once', async () => {
    await mount();
    const toggle = page.locator('#tour-stealth-cursor');
    await toggle.click();
    await toggle.click();
    await page.getByRole('dialog', { name: 'Disable invisibility?' }).waitFor();
    assert.match(await page.getByRole('dialog').innerText(), /Your app will become visible on screen share\. Anyone viewing your screen will see this window\./);
    await page.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.deepEqual(await actions(), []);
    await toggle.click();
    await page.getByRole('button', { name: 'Make Visible' }).click();
    assert.deepEqual(await actions(), ['invisibility']);
    assert.equal(await toggle.getAttribute('data-tip'), 'Visible on screen share (click to enable invisibility)');
    await toggle.click();
    assert.deepEqual(await actions(), ['invisibility', 'invisibility']);
    assert.equal(await page.getByRole('dialog').count(), 0);
  });

  test('the account menu is offered without an e-mail too, closes on an outside press, and signs out', async () => {
    await mount({ userEmail: '' });
    const account = page.getByRole('button', { name: /^Account / });
    await account.click();
    assert.match(await menuText(), /Signed in/);
    await page.getByText('Velkaro', { exact: true }).click();
    assert.equal(await page.getByRole('menu').count(), 0);
    await account.click();
    await page.getByRole('menuitem', { name: 'Log Out' }).click();
    assert.deepEqual(await actions(), ['logout']);
    assert.equal(await page.getByRole('menu').count(), 0);
  });

  test('checks at 3 s and 15 s; a later failure keeps the offered update', async () => {
    // Installed clocks follow real time: stop it, so a slow mount cannot use up the 3 s.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await mount();
    await page.clock.runFor(2900);
    assert.equal(await count('__checks'), 0);
    await page.clock.runFor(100);
    assert.equal(await count('__checks'), 1);
    await answerCheck(0, { version: '2.0.0' });
    await page.getByTestId('update-dot').waitFor();
    await page.clock.runFor(12000);
    assert.equal(await count('__checks'), 2);
    await failCheck(1);
    await page.waitForFunction(() => true);
    await page.getByRole('button', { name: /^Account / }).click();
    assert.equal(await page.getByTestId('update-button').innerText(), 'Update to v2.0.0');
    assert.ok(consoleLines.includes('[updater] Update available: v2.0.0'));
    assert.ok(consoleLines.some((l) => l.startsWith('[updater] Check failed:')));
    await page.clock.runFor(60000);
    assert.equal(await count('__checks'), 2);
  });

  test('no update: nothing offered; gone before 3 s: no check', async () => {
    await mount();
    await page.clock.runFor(3000);
    await answerCheck(0, null);
    await page.getByRole('button', { name: /^Account / }).click();
    assert.equal(await page.getByTestId('update-button').count(), 0);
    assert.ok(consoleLines.includes('[updater] App is up to date'));
    await page.evaluate(() => window.__unmount());
    await mount();
    await page.evaluate(() => window.__unmount());
    const before = await count('__checks');
    await page.clock.runFor(20000);
    assert.equal(await count('__checks'), before);
  });

  test('install stages: Downloading, Installing, Restarting, then the restart', async () => {
    await mount();
    await openMenuWithUpdate();
    const label = () => page.getByTestId('update-button').innerText();
    assert.equal(await label(), 'Downloading...');
    assert.ok(await page.getByTestId('update-button').isDisabled());
    await page.evaluate(() => window.__installs[0].onEvent({ event: 'Started' }));
    await page.evaluate(() => window.__installs[0].onEvent({ event: 'Progress' }));
    assert.equal(await label(), 'Downloading...');
    await page.evaluate(() => window.__installs[0].onEvent({ event: 'Finished' }));
    await page.waitForFunction(() => document.querySelector('[data-testid=update-button]').textContent === 'Installing...');
    await page.evaluate(() => window.__installs[0].resolve());
    await page.waitForFunction(() => document.querySelector('[data-testid=update-button]').textContent === 'Restarting...');
    assert.equal(await count('__restarts'), 1);
  });

  for (const [stage, failAt] of [
    ['Downloading', 'download'], ['Installing', 'install'], ['Restarting', 'restart'],
  ]) {
    test(`a failure while ${stage.toLowerCase()} names that stage and offers the button again`, async () => {
      await mount();
      await openMenuWithUpdate();
      await page.evaluate((at) => {
        const install = window.__installs[0];
        if (at === 'download') return install.reject(new Error('connection dropped'));
        install.onEvent({ event: 'Finished' });
        if (at === 'install') return install.reject(new Error('connection dropped'));
        install.resolve();
      }, failAt);
      if (failAt === 'restart') {
        await page.waitForFunction(() => window.__restarts.length === 1);
        await page.evaluate(() => window.__restarts[0].reject('connection dropped'));
      }
      await page.getByTestId('update-error').waitFor();
      assert.equal(await page.getByTestId('update-error').innerText(), `${stage} failed: connection dropped`);
      assert.equal(await page.getByTestId('update-button').innerText(), 'Update to v2.0.0');
      assert.ok(consoleLines.some((l) => l.startsWith('[updater] Install failed:')));
    });
  }

  test('light theme: white text stays white, dark neutral backgrounds turn light, the bar takes the light token', async () => {
    await mount();
    const colours = () => page.evaluate(() => {
      const probe = (cls) => {
        const el = document.createElement('div');
        el.className = cls;
        document.body.append(el);
        const style = getComputedStyle(el);
        const seen = [style.color, style.backgroundColor];
        el.remove();
        return seen;
      };
      return { white: probe('text-white')[0], neutral: probe('bg-neutral-900')[1],
        bar: getComputedStyle(document.querySelector('[data-testid=title-bar]')).backgroundColor };
    });
    const dark = await colours();
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
    const light = await colours();
    assert.equal(dark.white, 'rgb(255, 255, 255)');
    assert.equal(light.white, 'rgb(255, 255, 255)');
    assert.notEqual(dark.neutral, 'rgb(255, 255, 255)');
    assert.equal(light.neutral, 'rgb(255, 255, 255)');
    assert.equal(dark.bar, 'rgba(19, 19, 20, 0.7)');
    assert.equal(light.bar, 'rgba(250, 250, 251, 0.75)');
  });
});
