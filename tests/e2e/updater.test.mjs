// The updater plug-in in the real app on Linux against the stand-in's feed,
// which offers a newer version: no update can install here (the system's
// package manager carries them), so none is offered, the title bar shows
// none, and nothing is fetched from the feed. The download, the signature
// checks and the title bar's update stages are tested where they run: the
// updater's own tests call them directly, the page tests drive the stages.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDevService } from '../../devservice/server.mjs';
import { signIn, startApp, waitFor } from './harness.mjs';

const NOT_OFFERED = "[updater] no update offered: On Linux, Velkaro is updated through the system's package manager";

// Bounded, so that a stuck step cannot keep the stand-in's port taken.
describe('updates on Linux', { timeout: 180000 }, () => {
  let service;
  let app;
  let wd;
  const notOffered = () => app.stderr().split('\n').filter((line) => line === NOT_OFFERED).length;
  const feedRequests = async () => {
    const state = await (await fetch(`${service.controlUrl}/control/state`)).json();
    return state.requests.filter((r) => r.path.startsWith('/updates/'));
  };

  before(async () => {
    // The build's own feed address (and the front end's sign-in), on the stand-in's default port.
    service = await startDevService({ port: 8443, controlPort: 0, stateDir: mkdtempSync(join(tmpdir(), 'velkaro-svc-')) });
    const res = await fetch(`${service.controlUrl}/control/updates`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ version: '0.2.21' }),
    });
    assert.equal(res.status, 200);
    app = await startApp({
      env: {
        VELKARO_EXTRA_CA_FILE: service.caFile,
        XDG_DATA_HOME: mkdtempSync(join(tmpdir(), 'velkaro-data-')),
        DBUS_SESSION_BUS_ADDRESS: '',
      },
    });
    wd = app.wd;
    await wd.useWindow('main');
    await signIn(wd, 'updates@example.com', 'a long enough password');
  });

  after(async () => {
    await app?.stop();
    await service?.close();
  });

  test('a check offers nothing and says why in one line; there is nothing to download', async () => {
    const before = notOffered();
    assert.deepEqual(await wd.invoke('plugin:updater|check'), { ok: true, value: null });
    assert.equal(notOffered(), before + 1);
    assert.deepEqual(await wd.invoke('plugin:updater|download_and_install', { onEvent: 7 }),
      { ok: false, value: 'No update to download: check for updates first' });
  });

  test("the title bar's check shows no update, and the feed is never asked", async () => {
    const before = notOffered();
    await wd.execute('location.reload()');
    await wd.waitForXPath("//*[@id='record-btn']", 'the main window again');
    await waitFor(() => notOffered() > before, "the title bar's first check");
    assert.equal(await wd.findXPath("//*[@data-testid='update-dot']").catch(() => null), null);
    await wd.click(await wd.findXPath("//button[@aria-haspopup='menu']"));
    await wd.waitForXPath("//*[@role='menu']", 'the account menu');
    assert.equal(await wd.findXPath("//button[@data-testid='update-button']").catch(() => null), null);
    assert.deepEqual(await feedRequests(), []);
  });
});
