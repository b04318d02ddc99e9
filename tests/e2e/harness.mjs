// Drives the real app under Xvfb through WebKitWebDriver: the app is
// started by us (so we see its exit code and standard error) with its
// inspector server on a free port, and the driver attaches to it.
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdtempSync, writeFileSync, chmodSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { promisify } from 'node:util';
import { inflateSync } from 'node:zlib';

export const ROOT = resolve(import.meta.dirname, '../..');
export const APP = join(ROOT, 'build/linux/velkaro');

export async function freePort() {
  const server = createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  return port;
}

// The app's start, its pages and their bridge come late on a busy machine.
async function waitFor(check, what, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await delay(50);
  }
}

// A display number for a virtual screen, {number, lock}. Xvfb's own pick
// (-displayfd) takes the first number whose sockets are free and locks
// nothing, and the end-to-end workers each have a network namespace, where
// the others' sockets are not seen: two servers took one number and
// compiled their keymaps into one file, and one of them exited. So the
// number is taken here, as X servers take theirs, by creating its lock file
// in /tmp, which the namespaces share.
function takeDisplayNumber() {
  for (;;) {
    const number = 100 + Math.floor(Math.random() * 9900);
    const lock = `/tmp/.X${number}-lock`;
    try {
      writeFileSync(lock, `${String(process.pid).padStart(10)}\n`, { flag: 'wx' });
      return { number, lock };
    } catch (err) {
      if (err.code !== 'EEXIST') throw err;
    }
  }
}

// A virtual screen on a display of its own; Xvfb writes the number on fd 3
// once it listens.
export async function startXvfb(screen = '1280x800') {
  const { number, lock } = takeDisplayNumber();
  const proc = spawn('Xvfb', [`:${number}`, '-displayfd', '3', '-screen', '0', `${screen}x24`, '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  // Given back once the server is gone, so that no new one meets its sockets.
  proc.on('exit', () => rmSync(lock, { force: true }));
  let written = '';
  proc.stdio[3].on('data', (chunk) => { written += chunk; });
  try {
    await waitFor(() => {
      if (written.includes('\n')) return true;
      if (proc.exitCode !== null) throw new Error(`Xvfb exited with ${proc.exitCode}`);
      return null;
    }, 'Xvfb');
    return { display: `:${number}`, stop: () => proc.kill() };
  } catch (err) {
    proc.kill();
    throw err;
  }
}

// The processes a process started: [{pid, comm}] (the web view's web and
// network processes are children of the app).
export function childProcesses(parent) {
  const children = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === parent) children.push({ pid: Number(name), comm: readFileSync(`/proc/${name}/comm`, 'utf8').trim() });
    } catch {
      // gone meanwhile
    }
  }
  return children;
}

// A folder with stand-ins for desktop programs the app may start, each
// recording its arguments to <name>.log in the same folder.
export function fakeDesktopTools(names = ['xdg-open', 'xdg-mime', 'update-desktop-database']) {
  const dir = mkdtempSync(join(tmpdir(), 'velkaro-tools-'));
  for (const name of names) {
    const file = join(dir, name);
    writeFileSync(file, `#!/bin/sh\nprintf '%s\\n' "$*" >> "${dir}/${name}.log"\n`);
    chmodSync(file, 0o755);
  }
  return {
    dir,
    calls(name) {
      const log = join(dir, `${name}.log`);
      return existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : [];
    },
  };
}

function mouseSequence(actions) {
  return { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] };
}
export const pointerMove = (x, y) => ({ type: 'pointerMove', x, y, origin: 'viewport', duration: 0 });
export const pointerDown = (button = 0) => ({ type: 'pointerDown', button });

class WebDriver {
  constructor(base, session) {
    this.base = base;
    this.session = session;
  }

  async command(method, path, body) {
    const res = await fetch(`${this.base}/session/${this.session}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (json.value && json.value.error) throw new Error(`${json.value.error}: ${json.value.message}`);
    return json.value;
  }

  handles() { return this.command('GET', '/window/handles'); }
  switchTo(handle) { return this.command('POST', '/window', { handle }); }
  url() { return this.command('GET', '/url'); }
  execute(script, args = []) { return this.command('POST', '/execute/sync', { script, args }); }
  executeAsync(script, args = []) { return this.command('POST', '/execute/async', { script, args }); }
  findCss(selector) { return this.command('POST', '/element', { using: 'css selector', value: selector }); }
  findXPath(xpath) { return this.command('POST', '/element', { using: 'xpath', value: xpath }); }
  click(element) { return this.command('POST', `/element/${Object.values(element)[0]}/click`, {}); }
  type(element, text) { return this.command('POST', `/element/${Object.values(element)[0]}/value`, { text }); }
  // The current window's page as a base64 PNG.
  screenshot() { return this.command('GET', '/screenshot'); }

  // Mouse input through the driver: moves (CSS pixels of the viewport) and
  // presses, in one sequence.
  mouse(...actions) {
    return this.command('POST', '/actions', mouseSequence(actions));
  }

  // Releases the primary button over a view that hides itself on the
  // release (the snip overlay): the driver may then wait for the hidden view
  // to acknowledge the event, so its answer is not awaited for long.
  async releaseOnHidingView() {
    await fetch(`${this.base}/session/${this.session}/actions`, {
      method: 'POST', headers: { 'content-type': 'application/json' },
      body: JSON.stringify(mouseSequence([{ type: 'pointerUp', button: 0 }])), signal: AbortSignal.timeout(3000),
    }).catch((err) => {
      if (err.name !== 'TimeoutError') throw err;
    });
  }

  // Waits until an element matching the XPath exists, and returns it.
  waitForXPath(xpath, what = xpath) {
    return waitFor(() => this.findXPath(xpath).catch(() => null), what);
  }

  // Switches to the window whose page reports this label.
  async useWindow(label) {
    for (const handle of await this.handles()) {
      await this.switchTo(handle);
      // A window whose page is still loading may fail the script outright.
      const found = await waitFor(() => this.execute('return window.__VELKARO__ ? window.__VELKARO__.label : null').catch(() => null),
        'bridge');
      if (found === label) {
        // Tests meet the first-run tour only when they ask for it (startApp's firstRunTour).
        if (label === 'main' && !this.firstRunTour) await this.execute("localStorage.setItem('onboarding-tour-completed', 'true')");
        return handle;
      }
    }
    throw new Error(`no window labelled ${label}`);
  }

  // Invokes a command from the current window's page: {ok, value}.
  async invoke(cmd, args) {
    const [ok, value] = await this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__VELKARO__.invoke(arguments[0], arguments[1]).then((v) => done([true, v]), (e) => done([false, e]));`,
      [cmd, args ?? {}],
    );
    return { ok, value };
  }
}

// Starts the app attached to a driver. `env` adds to the environment;
// `app` runs another build of it (the benchmarks compare two); `screen` is
// the size of the virtual screen started for it.
export async function startApp({ env = {}, args = [], firstRunTour = false, app: appPath = APP, screen } = {}) {
  if (!existsSync(appPath)) throw new Error(`${appPath} is not built (make build)`);
  const xvfb = env.DISPLAY ? null : await startXvfb(screen);
  const inspectorPort = await freePort();
  const driverPort = await freePort();
  let stderr = '';
  const app = spawn(appPath, ['--automation', ...args], {
    env: {
      ...process.env,
      DISPLAY: xvfb?.display,
      WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`,
      NO_AT_BRIDGE: '1',
      ...env,
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  app.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolveExit) => app.on('exit', (code, signal) => resolveExit({ code, signal })));
  const driver = spawn('WebKitWebDriver', [`--target=127.0.0.1:${inspectorPort}`, `--port=${driverPort}`], { stdio: 'ignore' });
  const base = `http://127.0.0.1:${driverPort}`;
  const attach = async () => {
    const session = await waitFor(async () => {
      try {
        // A driver that never answers ends the wait too.
        const res = await fetch(`${base}/session`, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify({ capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': {} } } }),
          signal: AbortSignal.timeout(20000),
        });
        const json = await res.json();
        return json.value?.sessionId ?? null;
      } catch {
        return null;
      }
    }, 'a WebDriver session');
    const wd = new WebDriver(base, session);
    wd.firstRunTour = firstRunTour;
    return wd;
  };
  const stop = async () => {
    driver.kill();
    if (app.exitCode === null && app.signalCode === null) {
      app.kill();
      await exited;
    }
    xvfb?.stop();
  };
  let wd;
  try {
    wd = await attach();
  } catch (err) {
    // Nothing of a failed start is left to slow the next tests down.
    await stop();
    throw err;
  }
  return {
    wd,
    // A new driver session, after a page crash has ended the last one.
    async reattach() {
      await fetch(`${base}/session/${this.wd.session}`, { method: 'DELETE' }).catch(() => {});
      this.wd = await attach();
      return this.wd;
    },
    display: xvfb?.display ?? env.DISPLAY,
    exited,
    pid: app.pid,
    stderr: () => stderr,
    stop,
  };
}

// The app against the stand-in service with a private PulseAudio, its main
// window's page recording the events named into window.__events as
// [name, payload]. `env` adds to the app's environment.
export async function startAudioApp(service, pulse, eventNames, env = {}) {
  const app = await startApp({
    env: { ...pulse.env, VELKARO_EXTRA_CA_FILE: service.caFile, VELKARO_API_HOST: `localhost:${service.port}`, ...env },
  });
  await app.wd.useWindow('main');
  await app.wd.execute(`window.__events = [];
    for (const name of arguments[0]) window.__VELKARO__.listen(name, (e) => window.__events.push([e.event, e.payload]));`,
  [eventNames]);
  return app;
}

// Signs up with e-mail in the main window's sign-in view, or logs in when
// the stand-in already knows the address, and waits for the main view.
export async function signIn(wd, email, password) {
  const button = (label) => `//button[normalize-space()='${label}']`;
  const fill = async () => {
    await wd.type(await wd.findCss('input[type=email]'), email);
    await wd.type(await wd.findCss('input[type=password]'), password);
  };
  await wd.click(await wd.waitForXPath(button('Sign Up'), 'the sign-in view'));
  await fill();
  await wd.click(await wd.findXPath(`//form${button('Sign Up')}`));
  await wd.waitForXPath(`//*[contains(., 'Account created!')] | //*[@id='record-btn']`, 'the sign-up answer');
  if (!(await wd.findCss('#record-btn').catch(() => null))) {
    await wd.click(await wd.findXPath(`//p${button('Log In')}`));
    await fill();
    await wd.click(await wd.findXPath(`//form${button('Log In')}`));
  }
  await wd.waitForXPath("//*[@id='record-btn']", 'the main window');
}

// Runs the app without a driver and returns its exit code and standard error.
export async function runAppPlain(env, timeoutMs = 20000) {
  const app = spawn(APP, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  app.stderr.on('data', (chunk) => { stderr += chunk; });
  const timer = setTimeout(() => app.kill(), timeoutMs);
  const [code, signal] = await once(app, 'exit');
  clearTimeout(timer);
  return { code, signal, stderr };
}

const xdotool = (display, args) => promisify(execFile)('xdotool', args, { env: { ...process.env, DISPLAY: display } });

// The first X window on `display` that xdotool finds with these options.
export async function xWindowId(display, ...search) {
  const { stdout } = await xdotool(display, ['search', ...search]);
  return stdout.trim().split('\n')[0];
}

// Gives an X window the focus, as a click into it would.
export function focusXWindow(display, id) {
  return xdotool(display, ['windowfocus', '--sync', id]);
}

// An 8-bit RGBA PNG (what the app's captures are) as {width, height, pixel(x, y)}.
export function decodePng(png) {
  let offset = 8;
  let width = 0;
  let height = 0;
  const data = [];
  while (offset < png.length) {
    const length = png.readUInt32BE(offset);
    const type = png.toString('latin1', offset + 4, offset + 8);
    const body = png.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      [width, height] = [body.readUInt32BE(0), body.readUInt32BE(4)];
      if (body[8] !== 8 || body[9] !== 6) throw new Error('not an 8-bit RGBA PNG');
    } else if (type === 'IDAT') {
      data.push(body);
    }
    offset += length + 12;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * 4;
  const rgba = Buffer.alloc(stride * height);
  const paeth = (a, b, c) => {
    const p = a + b - c;
    const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
  };
  for (let row = 0; row < height; row++) {
    const filter = raw[row * (stride + 1)];
    for (let i = 0; i < stride; i++) {
      const value = raw[row * (stride + 1) + 1 + i];
      const left = i >= 4 ? rgba[row * stride + i - 4] : 0;
      const up = row > 0 ? rgba[(row - 1) * stride + i] : 0;
      const upLeft = row > 0 && i >= 4 ? rgba[(row - 1) * stride + i - 4] : 0;
      const predicted = [0, left, up, (left + up) >> 1, paeth(left, up, upLeft)][filter];
      rgba[row * stride + i] = (value + predicted) & 0xff;
    }
  }
  return { width, height, pixel: (x, y) => [...rgba.subarray((y * width + x) * 4, (y * width + x) * 4 + 4)] };
}

export { waitFor };
