// The window chrome in the real app: the first-run tour opens once, its "?"
// opens the shortcuts overlay from the note field and "?" closes it, and it
// does not open again after Skip; the title bar drags the window, the
// invisibility switch asks before turning protection off and logs each
// change, ghost mode shrinks the X window to the pill, keeps it on screen
// and gives its old geometry back (at scale factors 1 and 2), a session that
// ends in ghost mode leaves a normal window, and the quit button ends the
// process with exit code 0.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { control } from '../../devservice/test/helpers.mjs';
import { startDevService } from '../../devservice/server.mjs';
import { ROOT, signIn, startApp, waitFor, xWindowId } from './harness.mjs';

const run = promisify(execFile);
const PASSWORD = 'a long enough password';
const button = (label) => `//button[normalize-space()='${label}']`;
// The virtual screen in logical pixels; it is started at this size times the scale factor.
const SCREEN = { width: 1280, height: 800 };
const PILL = { width: 140, height: 44 };
const PILL_MARGIN = 60;
const ARTEFACTS = join(ROOT, 'build/test-artifacts');

// Starts the stand-in on its default port (with access tokens lasting
// `accessTokenTtlS` when given) and the app on a screen of SCREEN logical
// pixels at `scale`, signed in.
async function signedInApp({ scale, email, firstRunTour = false, accessTokenTtlS }) {
  const service = await startDevService({ port: 8443, controlPort: 0, stateDir: mkdtempSync(join(tmpdir(), 'velkaro-svc-')) });
  if (accessTokenTtlS) await control(service, '/control/settings', { accessTokenTtlS });
  const app = await startApp({
    firstRunTour,
    screen: `${SCREEN.width * scale}x${SCREEN.height * scale}`,
    env: {
      VELKARO_EXTRA_CA_FILE: service.caFile, XDG_DATA_HOME: mkdtempSync(join(tmpdir(), 'velkaro-data-')),
      DBUS_SESSION_BUS_ADDRESS: '', ...(scale === 1 ? {} : { GDK_SCALE: String(scale) }),
    },
  });
  await app.wd.useWindow('main');
  await signIn(app.wd, email, PASSWORD);
  return { service, app };
}

// The main window as the X server has it, in device pixels.
async function xWindow(display) {
  const env = { ...process.env, DISPLAY: display };
  const id = await waitFor(() => xWindowId(display, '--onlyvisible', '--name', '^Velkaro$').catch(() => null), 'the X window');
  const field = (text, name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(text)[1]);
  return {
    async geometry() {
      const { stdout } = await run('xwininfo', ['-id', id], { env });
      return {
        x: field(stdout, 'Absolute upper-left X'), y: field(stdout, 'Absolute upper-left Y'),
        width: field(stdout, 'Width'), height: field(stdout, 'Height'),
      };
    },
    // What the X server shows of the window, device pixels.
    async screenshot(file) {
      await run('import', ['-window', id, file], { env });
    },
    async minSize() {
      const { stdout } = await run('xprop', ['-id', id, 'WM_NORMAL_HINTS'], { env });
      const [, width, height] = /minimum size: (\d+) by (\d+)/.exec(stdout);
      return { width: Number(width), height: Number(height) };
    },
    // Presses at (dx, dy) inside the window and drags the pointer to (x, y)
    // on the screen. The page takes the press and asks the shell to start the
    // move; the pointer moves only once the shell has begun it (an answer
    // through the same bridge comes after it), however long that takes.
    async drag(wd, from, dx, dy, x, y) {
      await wd.execute(`window.__pressed = false;
        document.addEventListener('mousedown', () => { window.__pressed = true; }, { capture: true, once: true });`);
      await run('xdotool', ['mousemove', `${from.x + dx}`, `${from.y + dy}`, 'mousedown', '1'], { env });
      await waitFor(() => wd.execute('return window.__pressed'), 'the press in the page');
      await wd.invoke('plugin:window|scale_factor', { label: 'main' });
      await run('xdotool', ['mousemove', `${Math.round((from.x + dx + x) / 2)}`, `${Math.round((from.y + dy + y) / 2)}`,
        'sleep', '0.2', 'mousemove', `${x}`, `${y}`, 'sleep', '0.2', 'mouseup', '1'], { env });
    },
  };
}

// Ghost mode and back, checked on the X window: the pill's size in device
// pixels at the old top-left corner, dragged to the screen's bottom-left
// corner and clamped back, then the old geometry and minimum size again.
async function ghostRoundTrip(app, scale) {
  const { wd } = app;
  assert.equal((await wd.invoke('plugin:window|scale_factor', { label: 'main' })).value, scale);
  const win = await xWindow(app.display);
  const normal = await win.geometry();
  const pill = { width: PILL.width * scale, height: PILL.height * scale };
  await wd.click(await wd.findCss('#tour-ghost-toggle'));
  const shrunk = await waitFor(async () => {
    const g = await win.geometry();
    return g.width === pill.width && g.height === pill.height ? g : null;
  }, 'the pill');
  assert.deepEqual({ x: shrunk.x, y: shrunk.y }, { x: normal.x, y: normal.y });
  // The window reaches the pill's size before it is held at it; only then,
  // when the page shows the pill, are its edges the page's to drag.
  await wd.waitForXPath("//*[@data-testid='ghost-pill']", 'the pill in the page');

  // Pressed at its edge: the pill is held at one size, so the press is the
  // page's and drags the pill; nothing resizes it.
  await win.drag(wd, shrunk, pill.width - 2 * scale, pill.height / 2, shrunk.x + pill.width - 2 * scale - 60 * scale,
    shrunk.y + pill.height / 2);
  const moved = await waitFor(async () => {
    const g = await win.geometry();
    return g.x < shrunk.x - 30 * scale ? g : null;
  }, 'the pill dragged by its edge');
  assert.deepEqual({ width: moved.width, height: moved.height }, pill);

  // Held by its body, right of the button, and pulled to the bottom-left
  // corner: 60 logical pixels of it stay on the screen and all of its height.
  const screen = { width: SCREEN.width * scale, height: SCREEN.height * scale };
  await win.drag(wd, moved, 110 * scale, pill.height / 2, 0, screen.height - 1);
  const clamped = { x: (PILL_MARGIN - PILL.width) * scale, y: screen.height - pill.height };
  await waitFor(async () => {
    const g = await win.geometry();
    return g.x === clamped.x && g.y === clamped.y;
  }, `the pill clamped to ${JSON.stringify(clamped)}`);

  await wd.click(await wd.waitForXPath("//button[@aria-label='Show app']", 'the pill button'));
  await waitFor(async () => JSON.stringify(await win.geometry()) === JSON.stringify(normal), 'the old geometry');
  // The normal minimum comes back last.
  await waitFor(async () => JSON.stringify(await win.minSize()) === JSON.stringify({ width: 480 * scale, height: 340 * scale }),
    'the normal minimum size');
}

describe('window chrome in the real app', () => {
  let service;
  let app;
  let wd;

  before(async () => {
    ({ service, app } = await signedInApp({ scale: 1, email: 'chrome@example.com', firstRunTour: true }));
    wd = app.wd;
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

  // The tour's own promise: "?" from the note field, which the focus keeper holds.
  test('the tour\'s "?" opens the shortcuts from the note field, typing nothing, and "?" closes them', { timeout: 60000 }, async () => {
    await waitFor(tourShown, 'the tour');
    for (let step = 1; step < 8; step += 1) await wd.click(await wd.findXPath(button('Next →')));
    await wd.waitForXPath("//*[@data-testid='tour']//*[contains(., 'Press ? to show shortcuts anytime.')]", 'the shortcuts step');
    // The tour's card of this step is a dialog of the same name: the overlay is its backdrop.
    const overlayShown = () => wd.execute("return !!document.querySelector('[data-testid=shortcuts-backdrop]')");
    const noteText = () => wd.execute("return document.getElementById('chat-input').value");
    // Keys as the user presses them, to whatever has the focus.
    const pressQuestionMark = () => wd.command('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '?' }, { type: 'keyUp', value: '?' }] }],
    });
    await waitFor(() => wd.execute("return document.activeElement === document.getElementById('chat-input')"), 'the note field focused');
    await pressQuestionMark();
    await waitFor(overlayShown, 'the shortcuts overlay');
    assert.equal(await noteText(), '');
    // Above the tour's card, which stands in the middle of the window too.
    assert.equal(await wd.execute(`const middle = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
      return !!middle.closest('[data-testid=shortcuts-backdrop]')`), true);
    mkdirSync(ARTEFACTS, { recursive: true });
    // Once the backdrop and the card have faded in, for the screenshot.
    await waitFor(() => wd.execute(`const backdrop = document.querySelector('[data-testid=shortcuts-backdrop]');
      return [backdrop, backdrop.querySelector('[role=dialog]')].every((shown) => getComputedStyle(shown).opacity === '1')`),
    'the overlay shown whole');
    // The page as drawn: the X window's contents can lag a frame behind.
    writeFileSync(join(ARTEFACTS, 'tour-shortcuts-overlay.png'), Buffer.from(await wd.screenshot(), 'base64'));
    await pressQuestionMark();
    await waitFor(async () => !(await overlayShown()), 'the shortcuts overlay closed');
    assert.equal(await noteText(), '');
    assert.equal(await tourShown(), true);
  });

  test('the tour opens on first run and not again after Skip', { timeout: 60000 }, async () => {
    await waitFor(tourShown, 'the tour');
    await wd.click(await wd.findXPath(button('Skip')));
    await waitFor(async () => !(await tourShown()), 'the tour closed');
    await wd.execute('location.reload()');
    await wd.waitForXPath("//*[@id='record-btn']", 'the main window again');
    await new Promise((resolve) => setTimeout(resolve, 2000));
    assert.equal(await tourShown(), false);
  });

  test('dragging the title bar moves the window', { timeout: 60000 }, async () => {
    const before = await geometry();
    const scale = (await wd.invoke('plugin:window|scale_factor', { label: 'main' })).value;
    // A point of the bar between the product label and the controls.
    const dx = Math.round(150 * scale);
    const dy = Math.round(14 * scale);
    const win = await xWindow(app.display);
    await win.drag(wd, before.position, dx, dy, before.position.x + dx + 80, before.position.y + dy + 60);
    await waitFor(async () => {
      const now = await geometry();
      return now.position.x > before.position.x + 40 && now.position.y > before.position.y + 30;
    }, 'the moved window');
  });

  test('the invisibility switch asks before turning protection off, and logs each change', { timeout: 60000 }, async () => {
    const protectedLines = (state) => [
      ...(state === 'INVISIBLE'
        ? ['[window:main] WDA_EXCLUDEFROMCAPTURE failed (X11 cannot exclude a window from screen capture), trying WDA_MONITOR',
          '[window:main] ✅ Ready (display affinity + always-on-top)']
        : ['[window:main] Invisibility OFF (display affinity removed, no longer always-on-top)']),
      '[window:snipper] Skipping (window is hidden)',
      `[invisibility] toggled → ${state}`,
    ].join('\n');
    let mark = 0;
    const logSinceMark = () => app.stderr().slice(mark);
    const setMark = () => { mark = app.stderr().length; };
    const switchOn = async () => (await wd.execute("return document.getElementById('tour-stealth-cursor').getAttribute('aria-checked')")) === 'true';
    const confirmation = "//*[@role='dialog' and .//*[normalize-space()='Disable invisibility?']]";

    // Protection went on when the window appeared; X11 offers no exclusion from capture.
    assert.ok(app.stderr().includes(protectedLines('INVISIBLE')), app.stderr());
    assert.equal(await switchOn(), true);

    setMark();
    await wd.click(await wd.findCss('#tour-stealth-cursor'));
    const dialog = await wd.waitForXPath(confirmation, 'the confirmation');
    assert.equal(await wd.execute('return arguments[0].textContent.trim()', [dialog]),
      'Disable invisibility?Your app will become visible on screen share. Anyone viewing your screen will see this window.CancelMake Visible');
    await wd.click(await wd.findXPath(button('Cancel')));
    await waitFor(async () => !(await wd.findXPath(confirmation).catch(() => null)), 'the confirmation closed');
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal(await switchOn(), true);
    assert.doesNotMatch(logSinceMark(), /\[invisibility\]/);

    await wd.click(await wd.findCss('#tour-stealth-cursor'));
    await wd.click(await wd.waitForXPath(`${confirmation}${button('Make Visible')}`, 'the confirmation again'));
    await waitFor(() => logSinceMark().includes(protectedLines('VISIBLE')), 'the protection-off lines');
    await waitFor(async () => !(await switchOn()), 'the switch off');
    assert.doesNotMatch(logSinceMark(), /toggled → INVISIBLE/);

    // Turning it back on needs no confirmation.
    setMark();
    await wd.click(await wd.findCss('#tour-stealth-cursor'));
    await waitFor(() => logSinceMark().includes(protectedLines('INVISIBLE')), 'the protection-on lines');
    await waitFor(switchOn, 'the switch on');
    assert.equal(await wd.findXPath(confirmation).catch(() => null), null);
  });

  test('ghost mode shrinks the window to the pill, keeps it on screen and gives its geometry back', { timeout: 60000 }, async () => {
    const before = await geometry();
    await ghostRoundTrip(app, 1);
    assert.deepEqual(await geometry(), before);
  });

  test('the quit button ends the process with exit code 0', { timeout: 30000 }, async () => {
    wd.click(await wd.findXPath("//button[@aria-label='Quit app']")).catch(() => {});
    const { code } = await app.exited;
    assert.equal(code, 0);
  });
});

describe('ghost mode at scale factor 2', () => {
  let service;
  let app;

  before(async () => {
    // Tokens that are always due for a refresh, so the last test can end the session.
    ({ service, app } = await signedInApp({ scale: 2, email: 'chrome-hidpi@example.com', accessTokenTtlS: 1 }));
  });

  after(async () => {
    await app?.stop();
    await service?.close();
  });

  test('the pill and the clamp are in logical pixels, twice as many device pixels', { timeout: 60000 }, async () => {
    await ghostRoundTrip(app, 2);
  });

  test('a session that ends while the window is the pill leaves a sign-in view of the normal size that resizes', { timeout: 60000 }, async () => {
    const { wd } = app;
    const win = await xWindow(app.display);
    const normal = await win.geometry();
    await wd.click(await wd.findCss('#tour-ghost-toggle'));
    await wd.waitForXPath("//*[@data-testid='ghost-pill']", 'the pill');
    // The sign-in library refreshes the short-lived token when the window
    // comes to the front; the service refuses, and the session has ended.
    await control(service, '/control/auth', { refresh: 'refuse' });
    await wd.execute("window.dispatchEvent(new Event('visibilitychange'))");
    await wd.waitForXPath("//*[normalize-space()='Your sign-in has expired - please sign in again.']", 'the sign-in view');
    await waitFor(async () => JSON.stringify(await win.geometry()) === JSON.stringify(normal), 'the normal geometry');
    // The normal minimum comes back last.
    await waitFor(async () => JSON.stringify(await win.minSize()) === JSON.stringify({ width: 480 * 2, height: 340 * 2 }),
      'the normal minimum size');
    await wd.invoke('plugin:window|set_size', { label: 'main', width: 620, height: 500 });
    await waitFor(async () => {
      const g = await win.geometry();
      return g.width === 620 * 2 && g.height === 500 * 2;
    }, 'the sign-in view resized');
    mkdirSync(ARTEFACTS, { recursive: true });
    // From the X server: the driver's own snapshot of a view drawn without
    // compositing does not come back after this resize at scale 2.
    await win.screenshot(join(ARTEFACTS, 'sign-in-after-ghost-expiry.png'));
  });
});
