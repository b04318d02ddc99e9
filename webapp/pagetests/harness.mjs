// Page tests: the production build of the front end in headless Chromium,
// against the local stand-in service, with a stand-in for the native bridge
// whose state (the protected store) lives here, across reloads.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createReadStream, existsSync, mkdtempSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { after, afterEach, before, beforeEach } from 'node:test';
import { chromium } from 'playwright-core';
import { startDevService } from '../../devservice/server.mjs';

const WEBAPP = resolve(import.meta.dirname, '..');
const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];
// A first load through the dev server compiles the front end on demand,
// each suite's server for itself: on a busy machine that takes minutes.
const LOAD_MS = 240_000;
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css' };

// Builds the front end with its service settings pointing at `port`.
async function buildFor(port) {
  const outDir = mkdtempSync(join(tmpdir(), 'velkaro-pages-'));
  const child = spawn('npx', ['vite', 'build', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'error'], {
    cwd: WEBAPP,
    env: { ...process.env, ...serviceSettings(port) },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  const [code] = await once(child, 'exit');
  if (code !== 0) throw new Error(`vite build failed (${code})`);
  return outDir;
}

function serveStatic(dir) {
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    const file = join(dir, path === '/' ? 'index.html' : path);
    if (!file.startsWith(dir) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(res);
  });
  server.listen(0, '127.0.0.1');
  return once(server, 'listening').then(() => server);
}

// The page side of the stand-in bridge. Calls go to Node through
// window.__pagetestInvoke; events are delivered with __pagetestDeliver.
const BRIDGE = `(() => {
  const listeners = new Map();
  window.__pagetestDeliver = (event, payload) => {
    for (const handler of [...(listeners.get(event) || [])]) handler({ event, payload });
  };
  window.__VELKARO__ = Object.freeze({
    label: 'main',
    async invoke(cmd, args) {
      const [ok, value] = await window.__pagetestInvoke(cmd, args ?? {});
      if (!ok) throw value;
      return value;
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event).delete(handler);
    },
    async emit(event, payload) { window.__pagetestDeliver(event, payload ?? null); },
    async emitTo(target, event, payload) { if (target === 'main') window.__pagetestDeliver(event, payload ?? null); },
  });
})();`;

// The production build, served statically.
export async function startPages() {
  const service = await startDevService({ port: 0, controlPort: 0, stateDir: mkdtempSync(join(tmpdir(), 'velkaro-dev-')) });
  const dist = await buildFor(service.port);
  const web = await serveStatic(dist);
  const url = `http://127.0.0.1:${web.address().port}/index.html`;
  return openBrowser(service, url, () => web.close());
}

// The sources through Vite's development server, so a test can import a
// module of the front end into the page and call it directly.
export async function startSourcePages() {
  const service = await startDevService({ port: 0, controlPort: 0, stateDir: mkdtempSync(join(tmpdir(), 'velkaro-dev-')) });
  Object.assign(process.env, serviceSettings(service.port));
  const { createServer: createViteServer } = await import('vite');
  const vite = await createViteServer({ root: WEBAPP, logLevel: 'error', server: { port: 0, host: '127.0.0.1', hmr: false } });
  await vite.listen();
  const url = `http://127.0.0.1:${vite.httpServer.address().port}/index.html`;
  return openBrowser(service, url, () => vite.close());
}

// For a suite of tests that each want a fresh page on the blank fixture:
// one set of source pages for the suite, a new page (Playwright's clock
// installed unless `clock` is false) before each test, closed after it.
// The returned object holds the suite's `pages`, the test's `page` and the
// `consoleLines` that page has logged.
export function pagePerTest({ clock = true } = {}) {
  const suite = { pages: null, page: null, consoleLines: [] };
  before(async () => {
    suite.pages = await startSourcePages();
  });
  after(() => suite.pages?.close());
  beforeEach(async () => {
    const page = await suite.pages.page.context().newPage();
    const consoleLines = [];
    page.on('console', (message) => consoleLines.push(message.text()));
    Object.assign(suite, { page, consoleLines });
    if (clock) await page.clock.install();
    await page.goto(suite.pages.url.replace('index.html', 'pagetests/fixtures/blank.html'));
  });
  afterEach(() => suite.page?.close());
  return suite;
}

// Signs a new account up and in through the real client in a source page, as the app would.
export function signUpInPage(page, credentials) {
  return page.evaluate(async (given) => {
    const { authClient } = await import('/src/auth/authClient.ts');
    await authClient.auth.signUp(given);
    const { error } = await authClient.auth.signInWithPassword(given);
    if (error) throw error;
  }, credentials);
}

function serviceSettings(port) {
  return {
    VELKARO_API_HOST: `localhost:${port}`,
    VELKARO_WEB_HOST: `localhost:${port}`,
    VELKARO_AUTH_URL: `https://localhost:${port}`,
  };
}

async function openBrowser(service, url, closeServer) {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
  const context = await browser.newContext({ ignoreHTTPSErrors: true });
  context.setDefaultNavigationTimeout(LOAD_MS);
  const secureStore = new Map();
  const calls = [];
  const handlers = {
    'plugin:secure-store|get': ({ key }) => secureStore.get(key) ?? null,
    'plugin:secure-store|set': ({ key, value }) => { secureStore.set(key, value); return null; },
    'plugin:secure-store|remove': ({ key }) => { secureStore.delete(key); return null; },
  };
  await context.exposeFunction('__pagetestInvoke', async (cmd, args) => {
    calls.push({ cmd, args });
    const handler = handlers[cmd];
    if (!handler) return [true, null];
    try {
      return [true, await handler(args)];
    } catch (err) {
      return [false, String(err)];
    }
  });
  await context.addInitScript(BRIDGE);
  const page = await context.newPage();
  // Ahead of a suite's own page.setDefaultTimeout, which would cut loads short too.
  page.setDefaultNavigationTimeout(LOAD_MS);
  return {
    page,
    url,
    service,
    secureStore,
    calls,
    handlers,
    deliver: (event, payload) => page.evaluate(([e, p]) => window.__pagetestDeliver(e, p), [event, payload]),
    async control(path, body) {
      const res = await fetch(`${service.controlUrl}${path}`, {
        method: body === undefined ? 'GET' : 'POST',
        headers: { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      // A wait that timed out answers 408: the test fails here, not later on a stale state.
      const json = await res.json();
      if (!res.ok) throw new Error(`${path}: ${res.status} ${json.error}`);
      return json;
    },
    async close() {
      await browser.close();
      await closeServer();
      await service.close();
    },
  };
}

// The first call of `cmd` the page made through the bridge, once it comes.
export async function waitForCall(pages, cmd) {
  const deadline = Date.now() + 60_000;
  for (;;) {
    const call = pages.calls.find((c) => c.cmd === cmd);
    if (call) return call;
    if (Date.now() > deadline) throw new Error(`${cmd} was never invoked`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
