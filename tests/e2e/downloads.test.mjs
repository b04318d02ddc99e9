// Downloads a page starts in the real app: saved into the download folder
// under a name that never replaces a file, and the page told the outcome;
// the report writer beside it never overwrites either.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp } from './harness.mjs';

const NAME = 'interview-analysis-1765700000123.html';
let app;
let home;
let temp;
let downloads;

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'velkaro-home-'));
  temp = mkdtempSync(join(tmpdir(), 'velkaro-tmp-'));
  downloads = join(home, 'My Downloads');
  mkdirSync(join(home, '.config'));
  writeFileSync(join(home, '.config', 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/My Downloads"\n');
  app = await startApp({ env: { HOME: home, XDG_CONFIG_HOME: join(home, '.config'), TMPDIR: temp, DBUS_SESSION_BUS_ADDRESS: '' } });
  await app.wd.useWindow('main');
});

after(() => app?.stop());

// Starts a download from the page by clicking a link and returns what the
// shell reported for the name it heard.
function download(href, name, heard = name) {
  return app.wd.executeAsync(
    `const [href, name, heard, done] = arguments;
     const off = window.__VELKARO__.listen('download-finished', (e) => {
       if (e.payload.requested !== heard) return;
       off();
       done(e.payload);
     });
     const url = href === 'blob' ? URL.createObjectURL(new Blob(['<h1>report ' + Date.now() + '</h1>'], { type: 'text/html' })) : href;
     const link = document.createElement('a');
     link.href = url;
     link.download = name;
     link.click();`,
    [href, name, heard],
  );
}

test('the report writer refuses a second file of the same name', async () => {
  const first = await app.wd.invoke('write_temp_file', { filename: NAME, content: '<p>first</p>' });
  assert.deepEqual(first, { ok: true, value: join(temp, NAME) });
  const second = await app.wd.invoke('write_temp_file', { filename: NAME, content: '<p>second</p>' });
  assert.equal(second.ok, false);
  assert.match(second.value, /^Failed to create analysis report: File exists/);
  assert.equal(readFileSync(join(temp, NAME), 'utf8'), '<p>first</p>');
});

test('a page download lands in the download folder, a second one beside it, and the page hears each', async () => {
  const first = await download('blob', NAME);
  assert.deepEqual(first, { requested: NAME, ok: true, file: NAME });
  const second = await download('blob', NAME);
  const renamed = 'interview-analysis-1765700000123 (1).html';
  assert.deepEqual(second, { requested: NAME, ok: true, file: renamed });
  assert.match(readFileSync(join(downloads, NAME), 'utf8'), /^<h1>report \d+<\/h1>$/);
  assert.match(readFileSync(join(downloads, renamed), 'utf8'), /^<h1>report \d+<\/h1>$/);
  assert.notEqual(readFileSync(join(downloads, NAME), 'utf8'), readFileSync(join(downloads, renamed), 'utf8'));
  assert.match(app.stderr(), /\[download\] interview-analysis-1765700000123\.html: .*My Downloads/);
});

test('a data download cannot leave the folder through its name', async () => {
  // The web view already offers the last part of the name alone; the
  // shell's own cleaning is tested below it.
  const outcome = await download('data:text/plain,hello', '../../escape.txt', 'escape.txt');
  assert.deepEqual(outcome, { requested: 'escape.txt', ok: true, file: 'escape.txt' });
  assert.equal(readFileSync(join(downloads, 'escape.txt'), 'utf8'), 'hello');
  assert.ok(!existsSync(join(home, 'escape.txt')));
  assert.deepEqual(readdirSync(downloads).sort(), [NAME, 'escape.txt', 'interview-analysis-1765700000123 (1).html'].sort());
});
