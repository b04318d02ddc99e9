// The window chrome in the real app: the first-run tour opens once and not
// again after Skip, the title bar drags the window, ghost mode shrinks it to
// the pill and back, and the quit button ends the process with exit code 0.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { startDevService } from '../../devservice/server.mjs';
import { startApp, waitFor } from './harness.mjs';

const run = promisify(execFile);
const EMAIL = 'chrome@example.com';
const PASSWORD = 'a long enough password';
const button = (label) => `//button[normalize-space()='${label}']`;

describe('window chrome in the real app', () => {
  let service;
  let app;
  let wd;

  before(async () => {
    service = await startDevService({ port: 8443, controlPort: 0, stateDir: mkdtempSync(join(tmpdir(), 'velkaro-svc-')) });
    app = await startApp({
      firstRunTour: true,
      env: { VELKARO_EXTRA_CA_FILE: service.caFile, XDG_DATA_HOME: mkdtempSync(join(tmpdir(), 'velkaro-data-')),
        DBUS_SESSION_BUS_ADDRESS: '' },
    });
    wd = app.wd;
    await wd.useWindow('main');
    await wd.click(await wd.waitForXPath(button('Sign Up'), 'the sign-in view'));
    await wd.type(await wd.findCss('input[type=email]'), EMAIL);
    await wd.type(await wd.findCss('input[type=password]'), PASSWORD);
    await wd.click(await wd.findXPath(`//form${button('Sign Up')}`));
    await wd.waitForXPath(`//*[contains(., 'Account created!')] | //*[@id='record-btn']`, 'the sign-up answer');
    if (!(await wd.findCss('#record-btn').catch(() => null))) {
      await wd.click(await wd.findXPath(`//p${button('Log In')}`));
      await wd.type(await wd.findCss('input[type=email]'), EMAIL);
      await wd.type(await wd.findCss('input[type=password]'), PASSWORD);
      await wd.click(await wd.findXPath(`//form${button('Log In')}`));
    }
    await wd.waitForXPath("//*[@id='record-btn']", 'the main window');
  });

  after(async () => {
    await app?.stop();
    await service?.close();
  });

  const geometry = async () => ({
    position: (await wd.invoke('plugin:window|outer_position', { label: 'main' })).value,
    size: (await wd.invoke('plugin:window|inner_size', { label: 'main' })).value,
  });
  const tourShown = () => wd.execute("return !!document.querySelector('[data-testid=tour]')");

  test('the tour opens on first run and not again after Skip', async () => {
    await waitFor(tourShown, 'the tour');
    await wd.click(await wd.findXPath(button('Skip tour')));
    await waitFor(async () => !(await tourShown()), 'the tour closed');
    await wd.execute('location.reload()');
    await wd.waitForXPath("//*[@id='record-btn']", 'the main window again');
    await new Promise((resolve) => setTimeout(resolve, 2000));
    assert.equal(await tourShown(), false);
  });

  test('dragging the title bar moves the window', async () => {
    const env = { ...process.env, DISPLAY: app.display };
    const before = await geometry();
    const scale = (await wd.invoke('plugin:window|scale_factor', { label: 'main' })).value;
    // A point of the bar between the product label and the controls.
    const x = before.position.x + Math.round(150 * scale);
    const y = before.position.y + Math.round(14 * scale);
    // The press reaches the page first, which then asks the shell to start the move: give it time.
    await run('xdotool', ['mousemove', `${x}`, `${y}`, 'mousedown', '1', 'sleep', '0.5', 'mousemove', `${x + 40}`,
      `${y + 30}`, 'sleep', '0.2', 'mousemove', `${x + 80}`, `${y + 60}`, 'sleep', '0.2', 'mouseup', '1'], { env });
    await waitFor(async () => {
      const now = await geometry();
      return now.position.x > before.position.x + 40 && now.position.y > before.position.y + 30;
    }, 'the moved window');
  });

  test('ghost mode shrinks the window to the pill and gives its size back', async () => {
    const before = await geometry();
    await wd.click(await wd.findCss('#tour-ghost-toggle'));
    await waitFor(async () => {
      const { size } = await geometry();
      return size.width === 140 && size.height === 44;
    }, 'the pill');
    await wd.click(await wd.waitForXPath("//button[@aria-label='Show app']", 'the pill button'));
    await waitFor(async () => {
      const { size } = await geometry();
      return size.width === before.size.width && size.height === before.size.height;
    }, 'the window at its old size');
  });

  test('the quit button ends the process with exit code 0', async () => {
    wd.click(await wd.findXPath("//button[@aria-label='Quit app']")).catch(() => {});
    const { code } = await app.exited;
    assert.equal(code, 0);
  });
});
