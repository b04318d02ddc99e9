// Sign-in against the stand-in service, in Chromium.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startPages, waitForCall } from './harness.mjs';

const PASSWORD = 'correct horse 42';

describe('sign-in', () => {
  let pages;
  let page;

  before(async () => {
    pages = await startPages();
    page = pages.page;
  });
  after(() => pages?.close());

  const signedInAs = (email) => page.getByText(email, { exact: true }).waitFor();
  const submit = (label) => page.locator('form').getByRole('button', { name: label }).click();

  async function fill(email, password) {
    await page.getByLabel('Email').fill(email);
    await page.getByLabel('Password').fill(password);
  }

  const accountButton = () => page.getByRole('button', { name: /^Account / });

  async function logOut() {
    await accountButton().click();
    await page.getByRole('menuitem', { name: 'Log Out' }).click();
    await page.getByRole('heading', { name: 'Welcome Back' }).waitFor();
  }

  test('sign-up, then sign-in with e-mail; the session is in the protected store only', async () => {
    await page.goto(pages.url);
    await page.getByRole('heading', { name: 'Welcome Back' }).waitFor();
    await page.getByRole('button', { name: 'Sign Up', exact: true }).click();
    await page.getByRole('heading', { name: 'Create Account' }).waitFor();
    await fill('ada@example.com', PASSWORD);
    await submit('Sign Up');
    await page.getByText(/Account created!|ada@example.com/).first().waitFor();
    if (await accountButton().isVisible()) await logOut();
    else await page.getByRole('button', { name: 'Log In', exact: true }).click();

    await fill('ada@example.com', PASSWORD);
    await submit('Log In');
    await signedInAs('ada@example.com');

    const stored = await page.evaluate(() => Object.entries(localStorage).map(([k, v]) => `${k}=${v}`).join('\n'));
    assert.doesNotMatch(stored, /access_token|refresh_token|eyJ/);
    assert.ok([...pages.secureStore.values()].some((v) => v.includes('access_token')));
  });

  test('reload restores the session from the protected store', async () => {
    await page.reload();
    await signedInAs('ada@example.com');
  });

  test('a wrong password shows the service error', async () => {
    await logOut();
    await fill('ada@example.com', 'wrong password');
    await submit('Log In');
    await page.getByRole('alert').filter({ hasText: 'Invalid login credentials' }).waitFor();
  });

  test('a callback that arrives while no browser sign-in waits is ignored', async () => {
    await pages.deliver('deep-link-auth', 'velkaro://auth/callback?code=forged-code');
    await page.getByRole('heading', { name: 'Welcome Back' }).waitFor();
    assert.equal(await page.getByRole('alert').filter({ hasText: /code/i }).count(), 0);
    assert.equal(await accountButton().count(), 0);
  });

  test('a browser sign-in completes when the callback comes back', async () => {
    await page.getByRole('button', { name: 'Continue with Google' }).click();
    const opened = await waitForCall(pages, 'plugin:opener|open_url');
    // What the system browser would do: follow the provider to the
    // stand-in's callback page, which hands the result to the URL scheme.
    const authorize = await page.request.get(opened.args.url, { maxRedirects: 0 });
    const callback = new URL(authorize.headers().location, opened.args.url);
    assert.equal(callback.pathname, '/auth/callback');
    await pages.deliver('deep-link-auth', `velkaro://auth/callback${callback.search}${callback.hash}`);
    await accountButton().waitFor();
  });
});
