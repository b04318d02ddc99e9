// The typing field's caret in the real app: it stops blinking once the app
// is left alone for the desktop's blink time-out and stays drawn, with the
// text and the caret's place kept, and blinks again after a key press or
// when the window takes the focus back.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { promisify } from 'node:util';
import { startDevService } from '../../devservice/server.mjs';
import { focusXWindow, signIn, startApp, waitFor, xWindowId } from './harness.mjs';

const run = promisify(execFile);
// GTK's default blink period, and a time-out that leaves a busy machine
// time to see the blinking between a use and the caret's stop.
const HALF_PERIOD_MS = 600;
const TIMEOUT_MS = 10000;
// Screen grabs and driver calls slow down with the machine.
const WAIT_MS = 60000;

let service;
let app;
let env;
let call;
const dir = mkdtempSync(join(tmpdir(), 'velkaro-caret-'));

// The field as the X server shows it: a digest of its pixels.
async function fieldPixels() {
  const [x, y, width, height] = await app.wd.execute(`const box = document.getElementById('chat-input').getBoundingClientRect();
    return [box.x + window.screenX, box.y + window.screenY, box.width, box.height].map(Math.round);`);
  const file = join(dir, 'field.rgb');
  await run('import', ['-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '-depth', '8', `rgb:${file}`], { env });
  return createHash('sha256').update(readFileSync(file)).digest('hex');
}

// The distinct pictures of the field over one blink period and a bit, at
// uneven steps: on a busy machine a grab can take as long as a blink period,
// and even steps would then see the caret in one phase only.
async function picturesOverAPeriod() {
  const seen = new Set();
  for (let i = 0; i < 8; i++) {
    seen.add(await fieldPixels());
    await delay(Math.random() * HALF_PERIOD_MS);
  }
  return seen;
}

// Waits for the caret to stop blinking: its one picture over a period.
const untilStill = () => waitFor(async () => {
  const seen = await picturesOverAPeriod();
  return seen.size === 1 ? seen : null;
}, 'a caret that no longer blinks', TIMEOUT_MS + WAIT_MS);

before(async () => {
  const config = join(dir, 'config');
  mkdirSync(join(config, 'gtk-3.0'), { recursive: true });
  writeFileSync(join(config, 'gtk-3.0', 'settings.ini'), `[Settings]\ngtk-cursor-blink-timeout=${TIMEOUT_MS / 1000}\n`);
  service = await startDevService({ port: 8443, controlPort: 0, stateDir: mkdtempSync(join(tmpdir(), 'velkaro-svc-')) });
  app = await startApp({
    env: {
      VELKARO_EXTRA_CA_FILE: service.caFile, XDG_DATA_HOME: mkdtempSync(join(tmpdir(), 'velkaro-data-')),
      XDG_CONFIG_HOME: config, DBUS_SESSION_BUS_ADDRESS: '',
    },
  });
  env = { ...process.env, DISPLAY: app.display };
  await app.wd.useWindow('main');
  await signIn(app.wd, 'caret@example.com', 'a long enough password');
  await app.wd.waitForXPath("//input[@id='chat-input']", 'the typing field');
  call = spawn('xmessage', ['-geometry', '+900+600', 'the call'], { env, stdio: 'ignore' });
});

after(async () => {
  call?.kill();
  await app?.stop();
  await service?.close();
});

test('the caret stops blinking, stays drawn where it was, and blinks again on use', async () => {
  const { wd } = app;
  const appWindow = await xWindowId(app.display, '--onlyvisible', '--name', '^Velkaro$');
  await focusXWindow(app.display, appWindow);
  await wd.click(await wd.findCss('#chat-input'));
  await run('xdotool', ['type', '--delay', '20', 'abcd'], { env });
  await run('xdotool', ['key', 'Left', 'Left'], { env });
  // The field stays the active element while another window has the focus:
  // the page's own focus tells when the focus is back.
  const field = () => wd.execute(`const f = document.getElementById('chat-input');
    return [document.hasFocus() && document.activeElement === f, f.value, f.selectionStart, f.selectionEnd];`);
  // Keys typed reach the page a moment later.
  const fieldIs = (expected, what) => waitFor(async () => JSON.stringify(await field()) === JSON.stringify(expected), what, WAIT_MS);
  await fieldIs([true, 'abcd', 2, 2], 'the typed text, the caret two back');
  const blinking = await picturesOverAPeriod();
  assert.ok(blinking.size >= 2, 'the caret blinks while the field is in use');

  // Left alone past the time-out: one picture, with the caret in it.
  const still = await untilStill();
  assert.deepEqual(await field(), [true, 'abcd', 2, 2]);
  // Hiding the caret changes the picture: the still caret is drawn.
  const [withCaret] = still;
  await wd.execute("document.getElementById('chat-input').style.caretColor = 'transparent'");
  await waitFor(async () => (await fieldPixels()) !== withCaret, 'the field drawn without its caret', WAIT_MS);
  await wd.execute("document.getElementById('chat-input').style.caretColor = ''");

  // Typing goes on where the caret stands, and the caret blinks again.
  await run('xdotool', ['type', 'X'], { env });
  await fieldIs([true, 'abXcd', 3, 3], 'the key typed where the caret stood');
  assert.ok((await picturesOverAPeriod()).size >= 2, 'the caret blinks after a key press');

  // The window loses the focus while the caret is still, and takes it back:
  // once with the page told it left, once back before the app could tell the
  // page (the app held stopped meanwhile, as a busy machine may hold it).
  const other = await waitFor(() => xWindowId(app.display, '--class', 'xmessage').catch(() => null), 'the other window');
  const goesAway = {
    'the page told': async () => {
      await focusXWindow(app.display, other);
      await waitFor(async () => !(await field())[0], 'the page told the focus left');
    },
    'the app held meanwhile': async () => {
      process.kill(app.pid, 'SIGSTOP');
      try {
        await focusXWindow(app.display, other);
        await focusXWindow(app.display, appWindow);
      } finally {
        process.kill(app.pid, 'SIGCONT');
      }
    },
  };
  for (const [how, away] of Object.entries(goesAway)) {
    await untilStill();
    await away();
    await focusXWindow(app.display, appWindow);
    await waitFor(async () => (await field())[0], `the field focused again (${how})`);
    assert.ok((await picturesOverAPeriod()).size >= 2, `the caret blinks once the window has the focus again (${how})`);
  }
});
