// The snip overlay in the real app: a mouse drag on the overlay captures
// the region, and the main window receives it as a PNG of the dragged size
// in screen pixels, at scale factor 1 and 2.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { pointerDown, pointerMove, startApp, waitFor } from './harness.mjs';

// Width and height from a base64 PNG's header chunk.
function pngSize(base64) {
  const bytes = Buffer.from(base64, 'base64');
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG');
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

for (const scale of [1, 2]) {
  describe(`snip at scale ${scale}`, () => {
    let app;
    after(() => app?.stop());

    test('a drag on the overlay captures the region for the main window', async () => {
      app = await startApp({ env: { GDK_SCALE: String(scale), DBUS_SESSION_BUS_ADDRESS: '' } });
      const { wd } = app;
      await wd.useWindow('main');
      await wd.execute(`window.__snips = [];
        window.__VELKARO__.listen('snip-result', (e) => window.__snips.push(e.payload));`);
      assert.deepEqual(await wd.invoke('start_snip_mode'), { ok: true, value: null });

      await wd.useWindow('snipper');
      await waitFor(() => wd.execute("return !!document.querySelector('.snipper-overlay')"), 'the overlay page');
      await wd.mouse(pointerMove(60, 140), pointerDown(), pointerMove(120, 180), pointerMove(260, 240));
      const label = await wd.execute("return document.querySelector('.snipper-dimensions').textContent");
      assert.equal(label, '200 × 100');
      await wd.releaseOnHidingView();

      await wd.useWindow('main');
      const [image] = await waitFor(async () => {
        const snips = await wd.execute('return window.__snips');
        return snips.length > 0 ? snips : null;
      }, 'snip-result');
      assert.deepEqual(pngSize(image), { width: 200 * scale, height: 100 * scale });
      assert.match(app.stderr(), /\[snip\] capture_region\(60, 140, 200, 100\)/);
      assert.deepEqual(await wd.invoke('plugin:window|is_visible', { label: 'snipper' }), { ok: true, value: false });
    });
  });
}
