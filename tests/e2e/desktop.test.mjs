// Desktop integration through the pages of the real app: snip mode and
// region capture, the full-screen capture, a second launch carrying a
// sign-in callback, and the global shortcuts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { APP, decodePng, fakeDesktopTools, startApp, waitFor } from './harness.mjs';

const run = promisify(execFile);
const EVENTS = ['snip-shown', 'snip-ended', 'deep-link-auth', 'toggle-recording-ui', 'discard-session-ui', 'start-snip-ui'];

describe('desktop integration', () => {
  let app;
  let env;

  before(async () => {
    const tools = fakeDesktopTools();
    env = { PATH: `${tools.dir}:${process.env.PATH}` };
    app = await startApp({ env });
    for (const label of ['main', 'snipper']) {
      await app.wd.useWindow(label);
      await app.wd.execute(`window.__events = [];
        for (const name of arguments[0]) window.__VELKARO__.listen(name, (e) => window.__events.push([e.event, e.payload]));`,
      [EVENTS]);
    }
  });
  after(() => app?.stop());

  const eventsOf = async (label) => {
    await app.wd.useWindow(label);
    return app.wd.execute('return window.__events.map(([n]) => n)');
  };

  test('snip mode: the overlay alone hears snip-shown; a region comes back as a PNG of its size', async () => {
    const { wd } = app;
    await wd.useWindow('main');
    assert.deepEqual(await wd.invoke('start_snip_mode'), { ok: true, value: null });
    assert.deepEqual(await wd.invoke('plugin:window|is_visible', { label: 'snipper' }), { ok: true, value: true });
    await waitFor(async () => (await eventsOf('snipper')).includes('snip-shown'), 'snip-shown');
    assert.ok(!(await eventsOf('main')).includes('snip-shown'));

    await wd.useWindow('snipper');
    // The answer and the events come in page order, so snip-ended must be
    // recorded by the time the command's answer arrives.
    const [answer, endedFirst] = await wd.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__VELKARO__.invoke('capture_region', { x: 10.9, y: 5, w: 30, h: 20 })
         .then((v) => done([[true, v], window.__events.some(([n]) => n === 'snip-ended')]), (e) => done([[false, e], false]));`);
    assert.equal(answer[0], true, String(answer[1]));
    assert.ok(endedFirst, 'snip-ended arrived before the answer');
    const png = Buffer.from(answer[1], 'base64');
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [30, 20]);
    assert.equal(png[24], 8, 'bit depth');
    assert.equal(png[25], 6, 'RGBA');
    assert.deepEqual(await wd.invoke('plugin:window|is_visible', { label: 'snipper' }), { ok: true, value: false });
  });

  test('empty regions are refused and end snip mode', async () => {
    const { wd } = app;
    await wd.useWindow('main');
    for (const region of [{ x: 0, y: 0, w: 0, h: 10 }, { x: 0, y: 0, w: 10, h: -1 }]) {
      await wd.invoke('start_snip_mode');
      assert.deepEqual(await wd.invoke('capture_region', region), { ok: false, value: 'Empty capture region' });
      assert.deepEqual(await wd.invoke('plugin:window|is_visible', { label: 'snipper' }), { ok: true, value: false });
    }
  });

  // X11 cannot keep a window out of a grab, so the app takes its window off
  // the screen for the moment of the grab, as Windows leaves it out.
  test('a full-screen capture leaves the main window out while invisibility is on, and shows it once it is off', async () => {
    const { wd } = app;
    await wd.useWindow('main');
    const { x, y } = (await wd.invoke('plugin:window|outer_position', { label: 'main' })).value;
    const { width, height } = (await wd.invoke('plugin:window|inner_size', { label: 'main' })).value;
    // The window's middle, and the bare screen beside the window.
    const inside = [x + Math.floor(width / 2), y + Math.floor(height / 2)];
    const beside = [x - 10, inside[1]];
    assert.ok(beside[0] >= 0, 'the window leaves room beside it');
    const capture = async () => {
      const answer = await wd.invoke('capture_screenshot');
      assert.equal(answer.ok, true, String(answer.value));
      const image = decodePng(Buffer.from(answer.value, 'base64'));
      assert.deepEqual(await wd.invoke('plugin:window|is_visible', { label: 'main' }), { ok: true, value: true });
      return image;
    };
    try {
      // Invisibility is on from the start.
      const hidden = await capture();
      assert.deepEqual(hidden.pixel(...inside), hidden.pixel(...beside), 'the main window is in the image');
      assert.deepEqual(await wd.invoke('toggle_invisibility', { invisible: false }), { ok: true, value: null });
      // Where it was before the first grab: it came back to its place.
      const shown = await capture();
      assert.notDeepEqual(shown.pixel(...inside), shown.pixel(...beside), 'the main window is missing from the image');
    } finally {
      await wd.invoke('toggle_invisibility', { invisible: true });
    }
  });

  test('a second launch hands its sign-in callback to the running instance and exits 0', async () => {
    const url = 'velkaro://auth/callback#access_token=SECRET-TOKEN&refresh_token=SECRET-REFRESH';
    const second = await run(APP, [url], { env: { ...process.env, ...env, DISPLAY: app.display } }).then(
      (r) => ({ code: 0, stderr: r.stderr }), (e) => ({ code: e.code, stderr: e.stderr }));
    assert.equal(second.code, 0);
    await app.wd.useWindow('main');
    const payload = await waitFor(() => app.wd.execute(
      "const e = window.__events.find(([n]) => n === 'deep-link-auth'); return e ? e[1] : null"), 'deep-link-auth');
    assert.equal(payload, url);
    assert.ok(!app.stderr().includes('SECRET'), 'no log line shows the callback past its "#"');
    assert.ok(!second.stderr.includes('SECRET'));
  });

  test('the global shortcuts reach the pages as their events', async () => {
    for (const [keys, event] of [['alt+space', 'toggle-recording-ui'], ['alt+d', 'discard-session-ui'], ['alt+s', 'start-snip-ui']]) {
      await run('xdotool', ['key', keys], { env: { ...process.env, DISPLAY: app.display } });
      await waitFor(async () => (await eventsOf('main')).includes(event), event);
    }
  });
});
