// The production build's chunking: the entry (which the snip overlay's
// window loads) carries none of the application's heavy libraries.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

const ASSETS = resolve(import.meta.dirname, '../dist/assets');

test('the entry chunk holds neither the auth client, pdf.js nor mammoth', () => {
  const files = readdirSync(ASSETS);
  const read = (name) => readFileSync(join(ASSETS, name), 'utf8');
  const html = readFileSync(resolve(ASSETS, '../index.html'), 'utf8');
  const entry = html.match(/src="\/assets\/([^"]+\.js)"/)[1];
  const entryText = read(entry);
  const app = files.find((f) => /^App-.*\.js$/.test(f));
  const overlay = files.find((f) => /^SnipperOverlay-.*\.js$/.test(f));
  assert.ok(app && overlay, 'App and overlay are chunks of their own');
  // The marker really is in the build, so its absence from the entry means something.
  assert.match(read(app), /supabase\.auth/);
  for (const marker of [/supabase\.auth/, /GlobalWorkerOptions/, /mammoth/i, /pdfjs/i]) {
    assert.doesNotMatch(entryText, marker, `${entry} must not contain ${marker}`);
    assert.doesNotMatch(read(overlay), marker);
  }
});
