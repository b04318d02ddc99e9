// The account session in Chromium against the stand-in service, whose
// control port scripts the sign-in endpoints: every expiry goes one way,
// transient failures keep the session, Log Out works without the server,
// and only a code that matches the waiting sign-in completes it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startSourcePages, waitForCall } from './harness.mjs';

const EXPIRED = 'Your sign-in has expired - please sign in again.';
const UNREACHABLE = 'Could not reach the sign-in server. Check your connection and try again.';
const NETWORK = 'No internet connection - check your network, then resend.';
const HERE_ONLY = 'Other devices could not be signed out.';
const KEPT_ON_DEVICE = 'Signed out, but this device may still hold your session.';
const STOPS = ['stop_interview_deepgram', 'stop_velk_interview_deepgram'];
const SESSION_KEY = 'velkaro-auth-token';
const PASSWORD = 'session password 1';

describe('account session', () => {
  let pages;
  let page;
  let accounts = 0;

  before(async () => {
    pages = await startSourcePages();
    page = pages.page;
    // The first signed-in view compiles the whole main window on the dev server.
    page.setDefaultTimeout(60_000);
    // Moved on by hand where the library backs off between refresh attempts.
    await page.clock.install();
    // The first load compiles the sign-in view on the dev server: once, here,
    // with time enough for a machine busy with other suites.
    await page.goto(pages.url);
    await page.getByRole('heading', { name: 'Welcome Back' }).waitFor({ timeout: 240_000 });
  });
  after(() => pages?.close());

  const control = (path, body) => pages.control(path, body);
  const welcome = () => page.getByRole('heading', { name: 'Welcome Back' });
  const alerts = (text) => page.getByRole('alert').filter({ hasText: text });
  const storedSession = () => pages.secureStore.get(SESSION_KEY);
  const stopsInvoked = () => pages.calls.map((c) => c.cmd).filter((cmd) => STOPS.includes(cmd)).sort();

  // A fresh start: the service, the protected store, the page and its clock.
  async function start() {
    await control('/control/reset', {});
    pages.secureStore.clear();
    await page.clock.setSystemTime(Date.now());
    await page.goto(pages.url);
    await welcome().waitFor();
    pages.calls.length = 0;
  }

  async function signedIn({ ttl } = {}) {
    await start();
    if (ttl) await control('/control/settings', { accessTokenTtlS: ttl });
    const email = `user${++accounts}@example.com`;
    // Sign-up signs in at once on the stand-in.
    await page.evaluate(async ([address, password]) => {
      const { authClient } = await import('/src/auth/authClient.ts');
      const { error } = await authClient.auth.signUp({ email: address, password });
      if (error) throw error;
    }, [email, PASSWORD]);
    await welcome().waitFor({ state: 'detached' });
    pages.calls.length = 0;
    return email;
  }

  // What the user meets: the failure text of a send, a capture start or Log Out.
  const send = () => page.evaluate(async () => {
    const { streamChat } = await import('/src/service/chat.ts');
    const { describeError } = await import('/src/service/errors.ts');
    try {
      for await (const piece of streamChat('fast', [{ role: 'user', content: 'Tell me about yourself' }], '', [], '')) void piece;
      return 'answered';
    } catch (error) {
      return describeError(error);
    }
  });
  const startCapture = () => page.evaluate(async () => {
    const { verifiedAuthToken } = await import('/src/service/session.ts');
    const { describeError } = await import('/src/service/errors.ts');
    try {
      await verifiedAuthToken();
      return 'started';
    } catch (error) {
      return describeError(error);
    }
  });
  const logOut = () => page.evaluate(async () => {
    const { logOut: userLogOut } = await import('/src/auth/sessionEnd.ts');
    await userLogOut();
  });
  // The window coming back to the front: the library's own recovery and refresh.
  const libraryRefresh = () => page.evaluate(() => window.dispatchEvent(new Event('visibilitychange')));

  // Moves the page's clock on while `work` runs, so the library's retries
  // (up to half a minute of back-off) pass in moments.
  async function fastForwardDuring(work) {
    let done = false;
    const settled = work.finally(() => { done = true; });
    while (!done) {
      await page.clock.fastForward(1000);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    return settled;
  }

  async function logInWithForm(email) {
    await page.getByLabel('Email').fill(email);
    await page.getByLabel('Password').fill(PASSWORD);
    await page.locator('form').getByRole('button', { name: 'Log In' }).click();
    await welcome().waitFor({ state: 'detached' });
  }

  const expiries = [
    { name: 'a request answered 401 twice', act: send, want: EXPIRED,
      script: () => control('/control/chat', { answers: [{ status: 401 }, { status: 401 }] }) },
    { name: 'a request whose refresh is refused', act: send, want: EXPIRED, script: async () => {
      await control('/control/chat', { answers: [{ status: 401 }] });
      await control('/control/auth', { refresh: 'refuse' });
    } },
    { name: "the library's own refresh", ttl: 1, act: libraryRefresh, want: undefined,
      script: () => control('/control/auth', { refresh: 'refuse' }) },
    { name: 'the start of capture', ttl: 1, act: startCapture, want: EXPIRED,
      script: () => control('/control/auth', { refresh: 'refuse' }) },
  ];
  for (const row of expiries) {
    test(`an expiry noticed by ${row.name}: notice once, both captures stopped, nothing stored`, async () => {
      const email = await signedIn({ ttl: row.ttl });
      // The access token has run out.
      if (row.ttl) await page.clock.fastForward(2000);
      await row.script();
      const result = await row.act();
      if (row.want) assert.equal(result, row.want);
      await alerts(EXPIRED).waitFor();
      await welcome().waitFor();
      assert.deepEqual(stopsInvoked(), STOPS);
      assert.equal(storedSession(), undefined);
      // Later ends of the same expiry add nothing.
      await page.waitForTimeout(300);
      assert.equal(await alerts(EXPIRED).count(), 1);
      assert.deepEqual(stopsInvoked(), STOPS);

      // Signed in again, a Log Out of the user's own shows no notice.
      await control('/control/auth', { refresh: 'normal' });
      await control('/control/settings', { accessTokenTtlS: 3600 });
      await logInWithForm(email);
      await logOut();
      await welcome().waitFor();
      await page.waitForTimeout(300);
      assert.equal(await page.getByRole('alert').count(), 0);
    });
  }

  const transients = [
    { fault: { refresh: '429' }, offline: UNREACHABLE },
    { fault: { refresh: '503' }, offline: UNREACHABLE },
    { fault: { refresh: { status: 408, body: '' } }, offline: UNREACHABLE },
    { fault: { refresh: { status: 403, body: '<html><body>Blocked by the proxy</body></html>' } }, offline: UNREACHABLE },
    { fault: { reachable: false }, offline: NETWORK },
  ];
  for (const row of transients) {
    test(`a refresh meeting ${JSON.stringify(row.fault)} keeps the session and says so`, async () => {
      await signedIn();
      await control('/control/auth', row.fault);
      await control('/control/chat', { answers: [{ status: 401 }] });
      assert.equal(await fastForwardDuring(send()), UNREACHABLE);
      // With the access token run out, the library's refresh fails the same way.
      await page.clock.fastForward(3_700_000);
      assert.equal(await fastForwardDuring(startCapture()), row.offline);
      assert.equal(await fastForwardDuring(send()), row.offline);
      assert.ok(storedSession(), 'the session stays stored');
      assert.deepEqual(stopsInvoked(), []);
      assert.equal(await welcome().count(), 0);
      assert.equal(await alerts(EXPIRED).count(), 0);
    });
  }

  test('Log Out with the sign-in server out of reach signs out here and says other devices could not be', async () => {
    await signedIn();
    await control('/control/auth', { reachable: false });
    await logOut();
    await welcome().waitFor();
    await page.getByRole('status').filter({ hasText: HERE_ONLY }).waitFor();
    assert.equal(storedSession(), undefined);
    assert.equal(await page.getByRole('alert').count(), 0);
    assert.deepEqual(stopsInvoked(), STOPS);
  });

  test('Log Out of a session whose refresh is refused shows neither notice', async () => {
    await signedIn({ ttl: 1 });
    await page.clock.fastForward(2000);
    await control('/control/auth', { refresh: 'refuse' });
    await logOut();
    await welcome().waitFor();
    await page.waitForTimeout(300);
    assert.equal(await page.getByRole('alert').count(), 0);
    assert.equal(await page.getByRole('status').count(), 0);
    assert.equal(storedSession(), undefined);
  });

  const signOuts = [
    { name: 'Log Out', act: logOut },
    { name: 'an expiry', act: send, script: () => control('/control/chat', { answers: [{ status: 401 }, { status: 401 }] }) },
  ];
  for (const row of signOuts) {
    test(`${row.name} with a store that refuses to remove the session still reaches the sign-in view, and says so`, async () => {
      await signedIn();
      await row.script?.();
      const remove = pages.handlers['plugin:secure-store|remove'];
      pages.handlers['plugin:secure-store|remove'] = () => { throw 'the credential store is locked'; };
      try {
        await row.act();
        await welcome().waitFor();
        await page.getByRole('status').filter({ hasText: KEPT_ON_DEVICE }).waitFor();
        assert.ok(storedSession(), 'the store kept it');
      } finally {
        pages.handlers['plugin:secure-store|remove'] = remove;
      }
    });
  }

  test('while a browser sign-in waits, forged tokens and a stale code are refused; the genuine code signs in', async () => {
    await start();
    await page.getByRole('button', { name: 'Continue with Google' }).click();
    const opened = await waitForCall(pages, 'plugin:opener|open_url');
    // The browser's round trip: the provider redirects to the callback page.
    const codeFor = async (url) => {
      const authorize = await page.request.get(url, { maxRedirects: 0 });
      return new URL(authorize.headers().location, url);
    };
    const genuine = await codeFor(opened.args.url);
    const otherFlow = new URL(opened.args.url);
    otherFlow.searchParams.set('code_challenge', 'a-challenge-of-another-sign-in-0123456789abc');
    const stale = await codeFor(otherFlow.href);

    // A local program hands over tokens of an account of its own.
    const forged = await page.evaluate(async (authUrl) => {
      const res = await fetch(`${authUrl}/auth/v1/signup`, {
        method: 'POST', headers: { apikey: 'any', 'content-type': 'application/json' },
        body: JSON.stringify({ email: 'mallory@example.com', password: 'mallory password' }),
      });
      return res.json();
    }, pages.service.url);
    assert.ok(forged.access_token);
    await pages.deliver('deep-link-auth',
      `velkaro://auth/callback#access_token=${forged.access_token}&refresh_token=${forged.refresh_token}`);
    await alerts('No sign-in code found in callback URL').waitFor();
    await pages.deliver('deep-link-auth', `velkaro://auth/callback${stale.search}`);
    await alerts('code challenge does not match previously saved code verifier').waitFor();
    await welcome().waitFor();
    assert.equal(storedSession(), undefined);

    await pages.deliver('deep-link-auth', `velkaro://auth/callback${genuine.search}`);
    await welcome().waitFor({ state: 'detached' });
    assert.match(storedSession(), /google\.user@example\.com/);
    assert.doesNotMatch(storedSession(), /mallory/);
  });
});
