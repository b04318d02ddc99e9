// The updater plug-in in the real app against the stand-in's feed: the page
// checks, downloads with progress events and sees a tampered update refused.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDevService } from '../../devservice/server.mjs';
import { startApp } from './harness.mjs';

const CHANNEL = 7;
const PACKAGE_MANAGER = "On Linux, Velkaro is updated through the system's package manager";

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

  async function feed(patch) {
    await fetch(`${service.controlUrl}/control/reset`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}' });
    const res = await fetch(`${service.controlUrl}/control/updates`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(patch),
    });
    assert.equal(res.status, 200);
    return res.json();
  }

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
