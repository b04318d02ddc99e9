// The updater plug-in in the real app against the stand-in's feed: the page
// checks, downloads with progress events and sees a tampered update refused;
// the title bar offers the feed's newer version, installs it through its
// stages and shows each refusal with the stage it reached.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDevService } from '../../devservice/server.mjs';
import { signIn, startApp, waitFor } from './harness.mjs';

const CHANNEL = 7;
const PACKAGE_MANAGER = "On Linux, Velkaro is updated through the system's package manager";

async function configureFeed(service, patch) {
  await fetch(`${service.controlUrl}/control/reset`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}' });
  const res = await fetch(`${service.controlUrl}/control/updates`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(patch),
  });
  assert.equal(res.status, 200);
  return res.json();
}

describe('updater', () => {
  let service;
  let app;

  before(async () => {
    service = await startDevService({ port: 0, controlPort: 0, stateDir: mkdtempSync(join(tmpdir(), 'velkaro-svc-')) });
    app = await startApp({
      env: {
        VELKARO_EXTRA_CA_FILE: service.caFile,
        VELKARO_UPDATE_ENDPOINT: `https://localhost:${service.port}/updates/windows/latest.json`,
      },
    });
    await app.wd.useWindow('main');
    await app.wd.execute(`window.__progress = [];
      window.__VELKARO__.listen('updater-progress-' + arguments[0], (e) => window.__progress.push(e.payload));`, [CHANNEL]);
  });

  after(async () => {
    await app?.stop();
    await service?.close();
  });

  const feed = (patch) => configureFeed(service, patch);

  async function downloadAndInstall() {
    await app.wd.execute('window.__progress.length = 0');
    const answer = await app.wd.invoke('plugin:updater|download_and_install', { onEvent: CHANNEL });
    return { answer, events: await app.wd.execute('return window.__progress') };
  }

  test('a newer version is offered; downloading it reports Started, Progress and Finished', async () => {
    const { artefactBytes } = await feed({ version: '0.2.21', notes: 'Fixes.' });
    const checked = await app.wd.invoke('plugin:updater|check');
    assert.deepEqual(checked, {
      ok: true, value: { version: '0.2.21', currentVersion: '0.2.20', date: '2026-12-01T09:00:00Z', notes: 'Fixes.' },
    });
    const { answer, events } = await downloadAndInstall();
    assert.deepEqual(answer, { ok: false, value: PACKAGE_MANAGER });
    assert.deepEqual(events[0], { event: 'Started', data: { contentLength: artefactBytes } });
    assert.deepEqual(events.at(-1), { event: 'Finished' });
    const chunks = events.slice(1, -1);
    assert.ok(chunks.every((e) => e.event === 'Progress'));
    assert.equal(chunks.reduce((n, e) => n + e.data.chunkLength, 0), artefactBytes);
    assert.match(app.stderr(), /\[updater\] \d+ bytes downloaded, signature verified/);
  });

  for (const [patch, error] of [
    [{ tamper: 'artefact' }, "The update's signature does not match the downloaded file"],
    [{ tamper: 'signature' }, "The update's signature does not match the downloaded file"],
    [{ dropAfterBytes: 3000 }, /^The download broke off after 3000 of \d+ bytes$/],
  ]) {
    test(`${JSON.stringify(patch)} is refused and nothing is installed`, async () => {
      await feed({ version: '0.2.22', ...patch });
      assert.equal((await app.wd.invoke('plugin:updater|check')).value.version, '0.2.22');
      const { answer } = await downloadAndInstall();
      assert.equal(answer.ok, false);
      if (error instanceof RegExp) assert.match(answer.value, error);
      else assert.equal(answer.value, error);
    });
  }

  test('an equal or older version is not offered; a failing feed fails the check', async () => {
    for (const version of ['0.2.20', '0.1.0']) {
      await feed({ version });
      assert.deepEqual(await app.wd.invoke('plugin:updater|check'), { ok: true, value: null }, version);
    }
    await feed({ manifestStatus: 500 });
    assert.deepEqual(await app.wd.invoke('plugin:updater|check'),
      { ok: false, value: 'The update server answered 500 Internal Server Error' });
  });
});

// Bounded, so that a stuck step cannot keep the stand-in's port taken.
describe("the title bar's update against the stand-in's feed", { timeout: 180000 }, () => {
  // The build's own feed address, on the stand-in's default port.
  let service;
  let app;
  let wd;
  const updateButton = "//button[@data-testid='update-button']";
  // What the plug-in logged of each check so far.
  const checks = () => [...app.stderr().matchAll(/^\[updater\] (version \S+ is available|no newer version than \S+|check failed: .*)$/gm)]
    .map((m) => m[1]);

  // Saves the page's picture where VELKARO_E2E_SCREENSHOTS says, if it does.
  async function screenshot(name) {
    const dir = process.env.VELKARO_E2E_SCREENSHOTS;
    if (!dir) return;
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, `${name}.png`), Buffer.from(await wd.screenshot(), 'base64'));
  }

  // A fresh title bar (the page reloaded), and the outcome of its first check.
  async function reloadAndCheck() {
    const before = checks().length;
    await wd.execute('location.reload()');
    await wd.waitForXPath("//*[@id='record-btn']", 'the main window again');
    return waitFor(() => checks()[before], 'the first check');
  }

  async function openMenu() {
    await wd.click(await wd.findXPath("//button[@aria-haspopup='menu']"));
    return wd.waitForXPath(updateButton, 'the update button');
  }

  // Records the progress events the page receives on the first channels the updater wrapper hands out.
  const recordProgress = () => wd.execute(`window.__progress = [];
    for (let channel = 1; channel <= 4; channel++)
      window.__VELKARO__.listen('updater-progress-' + channel, (e) => window.__progress.push(e.payload));`);

  before(async () => {
    service = await startDevService({ port: 8443, controlPort: 0, stateDir: mkdtempSync(join(tmpdir(), 'velkaro-svc-')) });
    app = await startApp({
      env: { VELKARO_EXTRA_CA_FILE: service.caFile, XDG_DATA_HOME: mkdtempSync(join(tmpdir(), 'velkaro-data-')), DBUS_SESSION_BUS_ADDRESS: '' },
    });
    wd = app.wd;
    await wd.useWindow('main');
    await signIn(wd, 'updates@example.com', 'a long enough password');
  });

  after(async () => {
    await app?.stop();
    await service?.close();
  });

  test('the newer version is offered, downloaded with Started, Progress and Finished, and left to the package manager', async () => {
    const { artefactBytes } = await configureFeed(service, { version: '0.2.21' });
    assert.equal(await reloadAndCheck(), 'version 0.2.21 is available');
    await wd.waitForXPath("//*[@data-testid='update-dot']", 'the update dot');
    await recordProgress();
    const offer = await openMenu();
    assert.equal(await wd.execute('return arguments[0].textContent', [offer]), 'Update to v0.2.21');
    await screenshot('update-offered');
    await wd.click(offer);
    const error = await wd.waitForXPath("//*[@data-testid='update-error']", 'the install outcome');
    assert.equal(await wd.execute('return arguments[0].textContent', [error]),
      `Installing failed: ${PACKAGE_MANAGER}`);
    const events = await wd.execute('return window.__progress');
    assert.deepEqual(events[0], { event: 'Started', data: { contentLength: artefactBytes } });
    assert.deepEqual(events.at(-1), { event: 'Finished' });
    assert.ok(events.slice(1, -1).every((e) => e.event === 'Progress'));
    assert.equal(events.slice(1, -1).reduce((n, e) => n + e.data.chunkLength, 0), artefactBytes);
    // The button is offered again.
    assert.equal(await wd.execute('return arguments[0].textContent', [await wd.findXPath(updateButton)]), 'Update to v0.2.21');
    await screenshot('update-left-to-package-manager');
  });

  for (const [patch, shown] of [
    [{ tamper: 'artefact' }, "Installing failed: The update's signature does not match the downloaded file"],
    [{ tamper: 'signature' }, "Installing failed: The update's signature does not match the downloaded file"],
    [{ tamper: 'keyId' }, /^Installing failed: The update is signed with another key \(key id [0-9A-F]+, expected [0-9A-F]+\)$/],
    [{ dropAfterBytes: 3000 }, /^Downloading failed: The download broke off after 3000 of \d+ bytes$/],
  ]) {
    test(`${JSON.stringify(patch)} is refused in the menu with the stage reached, and nothing is installed`, async () => {
      await configureFeed(service, { version: '0.2.22', ...patch });
      assert.equal(await reloadAndCheck(), 'version 0.2.22 is available');
      const mark = app.stderr().length;
      await wd.click(await openMenu());
      const text = await wd.execute('return arguments[0].textContent',
        [await wd.waitForXPath("//*[@data-testid='update-error']", 'the failure')]);
      if (shown instanceof RegExp) assert.match(text, shown);
      else assert.equal(text, shown);
      const log = app.stderr().slice(mark);
      assert.match(log, /\[updater\] download refused: /);
      assert.doesNotMatch(log, /\[updater\] installing /);
      if (patch.tamper === 'artefact') await screenshot('update-refused');
    });
  }

  test('an equal or older version, or a failing feed, offers nothing', async () => {
    for (const [patch, outcome] of [
      [{ version: '0.2.20' }, 'no newer version than 0.2.20'],
      [{ version: '0.1.0' }, 'no newer version than 0.2.20'],
      [{ manifestStatus: 500 }, 'check failed: The update server answered 500 Internal Server Error'],
    ]) {
      await configureFeed(service, patch);
      assert.equal(await reloadAndCheck(), outcome, JSON.stringify(patch));
      assert.equal(await wd.findXPath("//*[@data-testid='update-dot']").catch(() => null), null, JSON.stringify(patch));
      await wd.click(await wd.findXPath("//button[@aria-haspopup='menu']"));
      await wd.waitForXPath("//*[@role='menu']", 'the account menu');
      assert.equal(await wd.findXPath(updateButton).catch(() => null), null, JSON.stringify(patch));
    }
  });
});
