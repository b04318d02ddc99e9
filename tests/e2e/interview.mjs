// What the tests of a signed-in main window share: signing in, the chat
// requests the stand-in service saw, and the mode menu and record button.
import { control as serviceControl } from '../../devservice/test/helpers.mjs';
import { waitFor } from './harness.mjs';

export const button = (label) => `//button[normalize-space()='${label}']`;

// Signs up, or logs in when the account exists already.
export async function signIn(wd, email, password) {
  await wd.click(await wd.waitForXPath(button('Sign Up'), 'the sign-in view'));
  await wd.type(await wd.findCss('input[type=email]'), email);
  await wd.type(await wd.findCss('input[type=password]'), password);
  await wd.click(await wd.findXPath(`//form${button('Sign Up')}`));
  await waitFor(() => wd.findCss('#record-btn').catch(() => wd.findXPath(`//*[contains(., 'Account created!')]`).catch(() => null)), 'the sign-up answer');
  if (!(await wd.findCss('#record-btn').catch(() => null))) {
    await wd.click(await wd.findXPath(`//p${button('Log In')}`));
    await wd.type(await wd.findCss('input[type=email]'), email);
    await wd.type(await wd.findCss('input[type=password]'), password);
    await wd.click(await wd.findXPath(`//form${button('Log In')}`));
  }
  await wd.waitForXPath("//*[@id='record-btn']", 'the main window');
}

// The service's control calls and the chat requests it has seen.
export function chatLog(service) {
  let seen = 0;
  const control = (path, body) => serviceControl(service, path, body);
  const chatRequests = async () => (await control('/control/state')).requests.filter((r) => r.path === '/api/chat' && r.method === 'POST');
  // The chat requests that arrived since the last call.
  async function newChatRequests() {
    const all = await chatRequests();
    const fresh = all.slice(seen);
    seen = all.length;
    return fresh;
  }
  const waitForChat = (what, timeoutMs = 60000) =>
    waitFor(async () => ((await chatRequests()).length > seen ? newChatRequests() : null), what, timeoutMs);
  return { control, newChatRequests, waitForChat };
}

export function lastUserText(request) {
  const content = request.body.messages.filter((m) => m.role === 'user').at(-1).content;
  return typeof content === 'string' ? content : content.filter((b) => b.type === 'text').map((b) => b.text).join('\n');
}

// The mode menu and the record button of the main window.
export function recording(wd, control) {
  const record = async () => wd.click(await wd.findCss('#record-btn'));
  return {
    record,
    async chooseMode(label) {
      await wd.click(await wd.findCss('#tour-mode-selector'));
      await wd.click(await wd.waitForXPath(`//*[@role='listbox']//*[contains(normalize-space(), '${label}')]`));
    },
    // Starts recording and resolves with the audio connection it opened.
    async streaming() {
      const before = (await control('/control/state')).audio.length;
      await record();
      return waitFor(async () => (await control('/control/state')).audio.slice(before).find((c) => c.path === '/api/audio-stream'), 'the audio connection', 30000);
    },
    async stopRecording() {
      await wd.click(await wd.findXPath("//button[@aria-label='End interview']"));
      await wd.click(await wd.waitForXPath("//*[@data-testid='end-confirm']//button[1]"));
      await waitFor(async () => (await wd.execute("return document.getElementById('record-btn').getAttribute('aria-label')")) === 'Start', 'stopped');
    },
  };
}
