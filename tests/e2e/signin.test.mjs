// Sign-in in the real app against the stand-in service: the web view trusts
// the development certificate, the service answers the app's origin, and the
// session lives in the native protected store across restarts.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDevService } from '../../devservice/server.mjs';
import { startApp } from './harness.mjs';

const EMAIL = 'grace@example.com';
const PASSWORD = 'a long enough password';
const button = (label) => `//button[normalize-space()='${label}']`;
const ACCOUNT_BUTTON = "//button[@aria-haspopup='menu']";

// Log Out sits in the title bar's account menu.
async function clickLogOut(wd) {
  await wd.click(await wd.findXPath(ACCOUNT_BUTTON));
  await wd.click(await wd.waitForXPath(button('Log Out'), 'the account menu'));
}

let service;
let dataHome;
let app;

before(async () => {
  // The embedded front end talks to the stand-in's default address.
  service = await startDevService({ port: 8443, controlPort: 0, stateDir: mkdtempSync(join(tmpdir(), 'velkaro-svc-')) });
  dataHome = mkdtempSync(join(tmpdir(), 'velkaro-data-'));
});

after(async () => {
  await app?.stop();
  await service?.close();
});

const appEnv = () => ({ VELKARO_EXTRA_CA_FILE: service.caFile, XDG_DATA_HOME: dataHome, DBUS_SESSION_BUS_ADDRESS: '' });

test('sign up and log in with e-mail in the real window', async () => {
  app = await startApp({ env: appEnv() });
  const { wd } = app;
  await wd.useWindow('main');
  await wd.click(await wd.waitForXPath(button('Sign Up'), 'the sign-in view'));
  await wd.waitForXPath("//h1[normalize-space()='Create Account']");
  await wd.type(await wd.findCss('input[type=email]'), EMAIL);
  await wd.type(await wd.findCss('input[type=password]'), PASSWORD);
  await wd.click(await wd.findXPath(`//form${button('Sign Up')}`));
  await wd.waitForXPath(`//*[contains(., 'Account created!') or normalize-space()='${EMAIL}']`, 'the sign-up answer');
  if (!(await wd.findXPath(ACCOUNT_BUTTON).catch(() => null))) {
    await wd.click(await wd.findXPath(`//p${button('Log In')}`));
    await wd.type(await wd.findCss('input[type=email]'), EMAIL);
    await wd.type(await wd.findCss('input[type=password]'), PASSWORD);
    await wd.click(await wd.findXPath(`//form${button('Log In')}`));
  }
  await wd.waitForXPath(`//*[normalize-space()='${EMAIL}']`, 'the signed-in view');
  const local = await wd.execute('return JSON.stringify(Object.entries(localStorage))');
  assert.doesNotMatch(local, /access_token|refresh_token/);
  const storeDir = join(dataHome, 'com.velkaro.app');
  const store = readFileSync(join(storeDir, readdirSync(storeDir).find((f) => f.endsWith('.json'))), 'utf8');
  assert.match(store, /access_token/);
});

test('a restarted app restores the session from the protected store', async () => {
  await app.stop();
  app = await startApp({ env: appEnv() });
  const { wd } = app;
  await wd.useWindow('main');
  await wd.waitForXPath(`//*[normalize-space()='${EMAIL}']`, 'the restored session');
  await clickLogOut(wd);
  await wd.waitForXPath("//h1[normalize-space()='Welcome Back']", 'the sign-in view after Log Out');
});

const storedSessions = () => {
  const storeDir = join(dataHome, 'com.velkaro.app');
  return readdirSync(storeDir).filter((f) => f.endsWith('.json')).map((f) => readFileSync(join(storeDir, f), 'utf8')).join('\n');
};

test('Log Out with the service stopped signs out on this device; a restart shows the sign-in view', async () => {
  const { wd } = app;
  await wd.type(await wd.findCss('input[type=email]'), EMAIL);
  await wd.type(await wd.findCss('input[type=password]'), PASSWORD);
  await wd.click(await wd.findXPath(`//form${button('Log In')}`));
  await wd.waitForXPath(`//*[normalize-space()='${EMAIL}']`, 'the signed-in view');
  assert.match(storedSessions(), /access_token/);

  await service.close();
  await clickLogOut(wd);
  await wd.waitForXPath("//h1[normalize-space()='Welcome Back']", 'the sign-in view after an offline Log Out');
  await wd.waitForXPath("//*[@role='status'][contains(., 'Other devices could not be signed out.')]", 'the one-line note');
  assert.doesNotMatch(storedSessions(), /access_token|refresh_token/);

  await app.stop();
  service = await startDevService({ port: 8443, controlPort: 0, stateDir: mkdtempSync(join(tmpdir(), 'velkaro-svc-')) });
  app = await startApp({ env: appEnv() });
  await app.wd.useWindow('main');
  await app.wd.waitForXPath("//h1[normalize-space()='Welcome Back']", 'the sign-in view after the restart');
  assert.equal(await app.wd.findXPath(ACCOUNT_BUTTON).catch(() => null), null);
});
