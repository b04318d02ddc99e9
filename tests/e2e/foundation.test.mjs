// The shell, the bridge and the command dispatcher, end to end in the real
// app under Xvfb.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { once } from 'node:events';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { childProcesses, fakeDesktopTools, runAppPlain, startApp, waitFor, xWindowId } from './harness.mjs';

const run = promisify(execFile);

describe('running app', () => {
  let app;
  let tools;
  let server;
  let foreignRequests = 0;
  let foreignOrigin;

  before(async () => {
    tools = fakeDesktopTools();
    server = createServer((req, res) => {
      foreignRequests++;
      res.setHeader('content-type', 'text/html');
      res.end(`<script>
        try { window.webkit.messageHandlers.velkaro.postMessage(JSON.stringify({id: 1, cmd: 'debug_log', args: {msg: 'foreign-page-marker'}})); } catch (e) {}
        try { window.__VELKARO__.invoke('debug_log', {msg: 'foreign-page-marker'}); } catch (e) {}
      </script>`);
    });
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    foreignOrigin = `http://127.0.0.1:${server.address().port}`;
    app = await startApp({ env: { PATH: `${tools.dir}:${process.env.PATH}` } });
  });

  after(async () => {
    await app?.stop();
    server?.close();
  });

  test('both windows exist: main shown at 580x460, snipper hidden', async () => {
    const { wd } = app;
    assert.equal((await wd.handles()).length, 2);
    await wd.useWindow('main');
    assert.equal(await wd.url(), 'app://localhost/index.html');
    for (const [label, visible] of [['main', true], ['snipper', false]]) {
      const shown = await wd.invoke('plugin:window|is_visible', { label });
      assert.deepEqual(shown, { ok: true, value: visible }, label);
    }
    const size = await wd.invoke('plugin:window|inner_size', { label: 'main' });
    const scale = (await wd.invoke('plugin:window|scale_factor', { label: 'main' })).value;
    assert.deepEqual(size.value, { width: 580 * scale, height: 460 * scale });
    const title = await wd.invoke('plugin:window|title', { label: 'snipper' });
    assert.equal(title.value, 'Snipper');
    const webProcesses = childProcesses(app.pid).filter((p) => p.comm.startsWith('WebKitWebProces'));
    assert.equal(webProcesses.length, 1, 'both windows share one web process');
  });

  test('each window gets its view by label', async () => {
    const { wd } = app;
    await wd.useWindow('snipper');
    await waitFor(() => wd.execute("return document.querySelector('[data-view=snipper]') !== null"), 'overlay view');
    await wd.useWindow('main');
    await waitFor(() => wd.execute("return [...document.querySelectorAll('h1')].some((h) => h.textContent === 'Welcome Back')"), 'the sign-in view');
  });

  test('what a page covered and uncovered leaves no trace on the window', async () => {
    const { wd } = app;
    await wd.useWindow('main');
    // No caret blinks in the pictures.
    await wd.execute('document.activeElement?.blur()');
    const env = { ...process.env, DISPLAY: app.display };
    const id = await xWindowId(app.display, '--onlyvisible', '--name', '^Velkaro$');
    // The window's pixels once the page has drawn its next frame.
    const pixels = async () => {
      await wd.executeAsync('requestAnimationFrame(() => requestAnimationFrame(arguments[0]))');
      const { stdout } = await run('import', ['-window', id, '-depth', '8', 'rgba:-'], { env, encoding: 'buffer', maxBuffer: 1 << 24 });
      return stdout;
    };
    const before = await waitFor(async () => {
      const [first, second] = [await pixels(), await pixels()];
      return first.equals(second) ? first : null;
    }, 'a still window');
    await wd.execute(`const cover = document.createElement('div');
      cover.id = 'test-cover';
      cover.style.cssText = 'position:fixed;inset:0;background:#fff;z-index:100000';
      document.body.appendChild(cover);`);
    await waitFor(async () => !(await pixels()).equals(before), 'the cover drawn');
    await wd.execute("document.getElementById('test-cover').remove()");
    await waitFor(async () => (await pixels()).equals(before), 'the window as it was before the cover', 5000);
  });

  test('the dispatcher answers with the fixed texts', async () => {
    const { wd } = app;
    await wd.useWindow('main');
    const cases = [
      ['capture_region', { x: '10', y: 0, w: 1, h: 1 }, false,
        'invalid args `x` for command `capture_region`: invalid type: string "10", expected f64'],
      ['Quit', {}, false, 'Command Quit not found'],
      ['quit ', {}, false, 'Command quit  not found'],
      ['toggle_invisibility', {}, false,
        'invalid args `invisible` for command `toggle_invisibility`: command toggle_invisibility missing required key invisible'],
      ['debug_log', { msg: 'e2e-debug-line' }, true, null],
    ];
    for (const [cmd, args, ok, value] of cases) {
      assert.deepEqual(await wd.invoke(cmd, args), { ok, value }, cmd);
    }
    await waitFor(() => app.stderr().includes('[ui] e2e-debug-line\n'), 'the debug line on standard error');
  });

  test('shell commands are checked against the grants', async () => {
    const { wd } = app;
    await wd.useWindow('snipper');
    for (const cmd of ['plugin:window|close', 'plugin:window|create', 'plugin:window|set_always_on_top',
      'plugin:window|start_resize_dragging', 'plugin:opener|open_path']) {
      const answer = await wd.invoke(cmd, { label: 'main' });
      assert.equal(answer.ok, false, cmd);
      assert.match(answer.value, /not allowed/, cmd);
    }
    const file = await wd.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' });
    assert.equal(file.ok, false);
    assert.deepEqual(tools.calls('xdg-open'), []);
    const web = await wd.invoke('plugin:opener|open_url', { url: 'https://example.com/docs' });
    assert.deepEqual(web, { ok: true, value: null });
    await waitFor(() => tools.calls('xdg-open').includes('https://example.com/docs'), 'xdg-open');
  });

  test('events reach the other window', async () => {
    const { wd } = app;
    await wd.useWindow('snipper');
    await wd.execute(`window.__seen = []; window.__VELKARO__.listen('e2e-ping', (e) => window.__seen.push(e.payload));`);
    await wd.useWindow('main');
    assert.deepEqual(await wd.invoke('plugin:event|emit', { event: 'e2e-ping', payload: { n: 1 } }), { ok: true, value: null });
    await wd.useWindow('snipper');
    const seen = await waitFor(() => wd.execute('return window.__seen.length ? window.__seen : null'), 'the event');
    assert.deepEqual(seen, [{ n: 1 }]);
  });

  test('a click on a web link opens the browser and never navigates the window', async () => {
    const { wd } = app;
    await wd.useWindow('main');
    const before = tools.calls('xdg-open').length;
    for (const [id, target] of [['plain-link', ''], ['blank-link', '_blank']]) {
      await wd.execute(`const a = document.createElement('a'); a.id = arguments[0]; a.href = 'https://example.org/' + arguments[0];
        if (arguments[1]) a.target = arguments[1]; a.textContent = arguments[0]; a.style = 'position:fixed;top:10px;left:10px;z-index:99';
        document.body.append(a);`, [id, target]);
      await wd.click(await wd.findCss(`#${id}`));
      await waitFor(() => tools.calls('xdg-open').includes(`https://example.org/${id}`), `xdg-open for ${id}`);
      await wd.execute('document.getElementById(arguments[0]).remove()', [id]);
      assert.equal(await wd.url(), 'app://localhost/index.html');
    }
    assert.equal(tools.calls('xdg-open').length, before + 2, 'each click opens the browser once');
  });

  test('a page from another origin never loads and cannot reach the bridge', async () => {
    const { wd } = app;
    await wd.useWindow('main');
    // A script of the page itself tries to leave (an answer's link could).
    await wd.execute('location.href = arguments[0];', [`${foreignOrigin}/top.html`]);
    await wd.execute('window.open(arguments[0]);', [`${foreignOrigin}/popup.html`]);
    await wd.execute(`const f = document.createElement('iframe'); f.src = arguments[0]; document.body.append(f);`,
      [`${foreignOrigin}/frame.html`]);
    // The bridge still works from our own page, and answers in order, so the
    // frame had its chance to post before this answer arrived.
    assert.deepEqual(await wd.invoke('debug_log', { msg: 'after-frame' }), { ok: true, value: null });
    await waitFor(() => app.stderr().includes('[ui] after-frame'), 'our own line');
    assert.equal(await wd.url(), 'app://localhost/index.html');
    assert.equal(foreignRequests, 0, 'no request reached the foreign server');
    assert.ok(!app.stderr().includes('foreign-page-marker'));
  });

  test('a subframe, even of our own origin, cannot reach the bridge', async () => {
    const { wd } = app;
    await wd.useWindow('main');
    const tried = await wd.execute(`const f = document.createElement('iframe'); document.body.append(f);
      const message = JSON.stringify({ id: 1, cmd: 'debug_log', args: { msg: 'subframe-marker' } });
      const handler = f.contentWindow.webkit?.messageHandlers?.velkaro;
      if (handler) handler.postMessage(message);
      f.contentDocument.dispatchEvent(new CustomEvent('velkaro-post', { detail: message }));
      f.remove();
      return { handler: Boolean(handler), bridge: Boolean(f.contentWindow?.__VELKARO__) };`);
    assert.deepEqual(tried, { handler: false, bridge: false });
    assert.deepEqual(await wd.invoke('debug_log', { msg: 'after-subframe' }), { ok: true, value: null });
    await waitFor(() => app.stderr().includes('[ui] after-subframe'), 'our own line');
    assert.ok(!app.stderr().includes('subframe-marker'));
  });

  test('no key, mouse button or context menu reloads the page, goes back or opens the inspector', async () => {
    const { wd } = app;
    await wd.useWindow('main');
    const env = { ...process.env, DISPLAY: app.display };
    const window = await xWindowId(app.display, '--onlyvisible', '--name', '^Velkaro$');
    const viewable = async () => {
      const { stdout } = await run('xwininfo', ['-root', '-children'], { env });
      const ids = stdout.split('\n').filter((l) => /^\s+0x/.test(l)).map((l) => l.trim().split(' ')[0]);
      const states = await Promise.all(ids.map((id) => run('xwininfo', ['-id', id], { env }).then((r) => r.stdout, () => '')));
      return states.filter((info) => info.includes('IsViewable')).length;
    };
    // A history entry to go back to, a mark a reload would lose, and a
    // field whose typed text shows that every earlier key was handled.
    // The page's own handler that stops the menu is passed over, so the
    // shell alone has to keep it away.
    await wd.execute(`history.pushState({}, '', '#later'); window.__mark = 'kept'; window.__menus = 0;
      window.addEventListener('contextmenu', (e) => { window.__menus++; e.stopImmediatePropagation(); }, true);
      const field = document.createElement('input'); field.id = 'key-sink';
      field.style = 'position:fixed;top:60px;left:60px;z-index:99'; document.body.append(field);`);
    const windowsBefore = await viewable();
    await run('xdotool', ['mousemove', '--window', window, '70', '70', 'click', '1'], { env });
    await run('xdotool', ['key', 'F5', 'ctrl+r', 'ctrl+shift+r', 'alt+Left', 'BackSpace', 'ctrl+shift+i', 'F12', 'XF86Back', 'XF86Reload'], { env });
    await run('xdotool', ['click', '8', 'type', 'done'], { env });
    await waitFor(() => wd.execute("return document.getElementById('key-sink')?.value.endsWith('done')"), 'the typed text');
    assert.deepEqual(await wd.execute('return [window.__mark, location.hash]'), ['kept', '#later']);
    assert.equal(await viewable(), windowsBefore, 'no inspector window opened');
    await run('xdotool', ['click', '3'], { env });
    await waitFor(() => wd.execute('return window.__menus === 1'), 'the right click in the page');
    // The shell heard of the menu before this answer.
    await wd.invoke('debug_log', { msg: 'after-right-click' });
    assert.equal(await viewable(), windowsBefore, 'no context menu opened');
    await run('xdotool', ['key', 'Escape'], { env });
    await wd.execute("document.getElementById('key-sink').remove(); history.replaceState({}, '', location.pathname)");
  });

  test('a page message nested 100,000 deep is refused and the app lives on', async () => {
    const { wd } = app;
    await wd.useWindow('main');
    // Posted as text, as the bridge posts: JSON.stringify itself would
    // overflow on such an object.
    await wd.execute(
      `const depth = 100000;
       document.dispatchEvent(new CustomEvent('velkaro-post', { detail: '{"id":987654,"cmd":"plugin:event|emit",' +
         '"args":{"event":"deep","payload":' + '['.repeat(depth) + ']'.repeat(depth) + '}}' }));`,
      [],
    );
    await waitFor(() => app.stderr().includes('[bridge] bridge message is nested more than 128 levels deep'),
      'the refusal');
    assert.deepEqual(await wd.invoke('debug_log', { msg: 'after-deep' }), { ok: true, value: null });
  });

  test('the frameless window resizes from its edges, not below its minimum', async () => {
    const { wd } = app;
    await wd.useWindow('main');
    const env = { ...process.env, DISPLAY: app.display };
    const width = async () => (await wd.invoke('plugin:window|inner_size', { label: 'main' })).value.width;
    const drag = async (dx) => {
      const pos = (await wd.invoke('plugin:window|outer_position', { label: 'main' })).value;
      const x = pos.x + (await width()) - 2;
      const y = pos.y + 200;
      await run('xdotool', ['mousemove', `${x}`, `${y}`, 'mousedown', '1', 'mousemove', `${x + dx}`, `${y}`, 'mouseup', '1'], { env });
    };
    const start = await width();
    await drag(60);
    await waitFor(async () => (await width()) === start + 60, 'the wider window');
    await drag(-400);
    await waitFor(async () => (await width()) === 480, 'the minimum width');
  });

  test('after its web process crashes, the page loads afresh in both windows', async () => {
    await app.wd.useWindow('main');
    const [web] = childProcesses(app.pid).filter((p) => p.comm.startsWith('WebKitWebProces'));
    process.kill(web.pid, 'SIGKILL');
    for (const label of ['main', 'snipper']) {
      await waitFor(() => app.stderr().includes(`[window:${label}] the page's web process crashed; reloading the page`), label);
    }
    const wd = await app.reattach();
    await wd.useWindow('main');
    await waitFor(() => wd.execute("return [...document.querySelectorAll('h1')].some((h) => h.textContent === 'Welcome Back')"), 'the sign-in view');
    await wd.useWindow('snipper');
    await waitFor(() => wd.execute("return document.querySelector('[data-view=snipper]') !== null"), 'overlay view');
  });

  test('quit ends the process with exit code 0', async () => {
    const { wd } = app;
    await wd.useWindow('main');
    wd.invoke('quit').catch(() => {});
    const { code } = await app.exited;
    assert.equal(code, 0);
  });
});

test('without a display the app ends with exit code 101 and says why', async () => {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const { code, stderr } = await runAppPlain(env);
  assert.equal(code, 101);
  assert.match(stderr, /error while running vshell application: cannot open the display/);
});
