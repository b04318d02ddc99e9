// A snip joins the next question: the image the overlay captured reaches
// the chat request as an image block of the dragged size in screen pixels.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDevService } from '../../devservice/server.mjs';
import { control as serviceControl } from '../../devservice/test/helpers.mjs';
import { pointerDown, pointerMove, startApp, waitFor } from './harness.mjs';
import { startPulse } from './pulse.mjs';

const PASSWORD = 'a long enough password';
const button = (label) => `//button[normalize-space()='${label}']`;

function pngSize(base64) {
  const bytes = Buffer.from(base64, 'base64');
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

describe('a snip in the next question', () => {
  let service;
  let pulse;
  before(async () => {
    service = await startDevService({ port: 8443, controlPort: 0, stateDir: mkdtempSync(join(tmpdir(), 'velkaro-svc-')) });
    pulse = await startPulse();
  });
  after(async () => {
    pulse?.stop();
    await service?.close();
  });

  for (const scale of [1, 2]) {
    test(`at scale ${scale} the request holds the image of the dragged size`, async (t) => {
      const app = await startApp({
        env: {
          ...pulse.env, GDK_SCALE: String(scale), XDG_DATA_HOME: mkdtempSync(join(tmpdir(), 'velkaro-data-')),
          DBUS_SESSION_BUS_ADDRESS: '', VELKARO_EXTRA_CA_FILE: service.caFile, VELKARO_API_HOST: `localhost:${service.port}`,
        },
      });
      t.after(() => app.stop());
      const { wd } = app;
      await wd.useWindow('main');
      await wd.click(await wd.waitForXPath(button('Sign Up'), 'the sign-in view'));
      await wd.type(await wd.findCss('input[type=email]'), `snip${scale}@example.com`);
      await wd.type(await wd.findCss('input[type=password]'), PASSWORD);
      await wd.click(await wd.findXPath(`//form${button('Sign Up')}`));
      await wd.waitForXPath("//*[@id='record-btn']", 'the main window');
      await wd.click(await wd.findCss('#record-btn'));
      await waitFor(async () => (await wd.execute("return document.getElementById('record-btn').getAttribute('aria-label')")) === 'Send to AI', 'recording');

      await wd.click(await wd.findXPath("//button[@aria-label='Snip']"));
      await wd.useWindow('snipper');
      await waitFor(() => wd.execute("return getComputedStyle(document.querySelector('.snipper-hint')).display !== 'none'"), 'the overlay');
      await wd.mouse(pointerMove(40, 50), pointerDown(), pointerMove(160, 130));
      await wd.releaseOnHidingView();

      await wd.useWindow('main');
      await wd.waitForXPath("//img[@alt='Capture 1']", 'the capture in the strip');
      const chatRequests = async () => (await serviceControl(service, '/control/state')).requests
        .filter((r) => r.path === '/api/chat' && r.method === 'POST');
      const seen = (await chatRequests()).length;
      await wd.type(await wd.findCss('#chat-input'), 'What does this show?');
      await wd.click(await wd.findCss('#record-btn'));
      const request = await waitFor(async () => (await chatRequests())[seen] ?? null, 'the chat request', 30000);
      const content = request.body.messages.filter((m) => m.role === 'user').at(-1).content;
      const images = content.filter((block) => block.type === 'image');
      assert.equal(images.length, 1);
      assert.equal(images[0].source.media_type, 'image/png');
      assert.deepEqual(pngSize(images[0].source.data), { width: 120 * scale, height: 80 * scale });
    });
  }
});
