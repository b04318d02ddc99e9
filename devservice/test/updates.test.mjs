import assert from 'node:assert/strict';
import { createHash, createPublicKey, verify } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { control, request, startService, tempDir } from './helpers.mjs';

const PUBLIC_FILE = readFileSync(fileURLToPath(new URL('../keys/update-dev.pub', import.meta.url)), 'utf8');
const FEED = '/updates/windows/latest.json';

// The development public key as Node's key object, and its key id.
function publicKey() {
  const line = Buffer.from(PUBLIC_FILE.split('\n')[1], 'base64');
  const der = Buffer.concat([Buffer.from('302a300506032b6570032100', 'hex'), line.subarray(10)]);
  return { key: createPublicKey({ key: der, format: 'der', type: 'spki' }), keyId: line.subarray(2, 10) };
}

// Checks a minisign signature file against the file, independently of the
// feed's own signing code. Returns what failed, or 'ok'.
function check(signatureFile, file) {
  const [untrusted, sigLine, trusted, globalLine] = signatureFile.split('\n');
  assert.match(untrusted, /^untrusted comment: /);
  assert.match(trusted, /^trusted comment: /);
  const sig = Buffer.from(sigLine, 'base64');
  const algorithm = sig.subarray(0, 2).toString();
  const { key, keyId } = publicKey();
  if (!sig.subarray(2, 10).equals(keyId)) return 'keyId';
  const signature = sig.subarray(10);
  const message = algorithm === 'ED' ? createHash('blake2b512').update(file).digest() : file;
  if (!verify(null, message, key, signature)) return 'signature';
  const comment = Buffer.from(trusted.slice('trusted comment: '.length));
  if (!verify(null, Buffer.concat([signature, comment]), key, Buffer.from(globalLine, 'base64'))) return 'trustedComment';
  return algorithm;
}

async function fetchUpdate(service) {
  const manifest = await request(service, 'GET', FEED);
  assert.equal(manifest.status, 200, manifest.text);
  const url = new URL(manifest.json.url);
  const artefact = await request(service, 'GET', url.pathname).catch((err) => err);
  const body = Buffer.concat(artefact.chunks);
  return { manifest: manifest.json, url, artefact, body, signature: Buffer.from(manifest.json.signature, 'base64').toString() };
}

describe('update feed', () => {
  test('offers a signed update whose artefact it serves', async (t) => {
    const service = await startService(t);
    const { manifest, url, artefact, body, signature } = await fetchUpdate(service);
    assert.deepEqual(
      { version: manifest.version, notes: manifest.notes, pub_date: manifest.pub_date },
      { version: '0.2.21', notes: 'A stand-in update.', pub_date: '2026-12-01T09:00:00Z' },
    );
    assert.equal(url.origin, `https://localhost:${service.port}`);
    assert.equal(url.pathname, '/updates/windows/Velkaro_0.2.21_x64-setup.exe');
    assert.equal(artefact.status, 200);
    assert.equal(Number(artefact.headers['content-length']), body.length);
    assert.equal(check(signature, body), 'ED');
    assert.match(signature.split('\n')[2], /^trusted comment: timestamp:1796115600\tfile:Velkaro_0\.2\.21_x64-setup\.exe$/);
  });

  const tampering = [
    { patch: { form: 'legacy' }, outcome: 'Ed' },
    { patch: { tamper: 'signature' }, outcome: 'signature' },
    { patch: { tamper: 'artefact' }, outcome: 'signature' },
    { patch: { tamper: 'artefact', form: 'legacy' }, outcome: 'signature' },
    { patch: { tamper: 'trustedComment' }, outcome: 'trustedComment' },
    { patch: { tamper: 'keyId' }, outcome: 'keyId' },
  ];
  for (const { patch, outcome } of tampering) {
    test(`${JSON.stringify(patch)} checks as ${outcome}`, async (t) => {
      const service = await startService(t);
      await control(service, '/control/updates', patch);
      const { body, signature } = await fetchUpdate(service);
      assert.equal(check(signature, body), outcome);
    });
  }

  test('serves a given file as the artefact, signed', async (t) => {
    const service = await startService(t);
    const file = path.join(tempDir(), 'installer.exe');
    writeFileSync(file, Buffer.from('MZ stand-in installer'));
    const described = await control(service, '/control/updates', { artefactFile: file, version: '1.0.0' });
    assert.equal(described.artefactName, 'Velkaro_1.0.0_x64-setup.exe');
    assert.equal(described.artefactBytes, 21);
    const { manifest, body, signature } = await fetchUpdate(service);
    assert.equal(manifest.version, '1.0.0');
    assert.equal(body.toString(), 'MZ stand-in installer');
    assert.equal(check(signature, body), 'ED');
  });

  test('a dropped download ends after the bytes asked for, having declared them all', async (t) => {
    const service = await startService(t);
    await control(service, '/control/updates', { dropAfterBytes: 1000 });
    const { artefact, body } = await fetchUpdate(service);
    assert.ok(artefact instanceof Error, 'the response is cut off');
    assert.equal(body.length, 1000);
  });

  test('a failing manifest answers its status; a scripted body replaces the manifest', async (t) => {
    const service = await startService(t);
    await control(service, '/control/updates', { manifestStatus: 503 });
    assert.equal((await request(service, 'GET', FEED)).status, 503);
    await control(service, '/control/updates', { manifestStatus: 200, manifestBody: '{"version":' });
    const res = await request(service, 'GET', FEED);
    assert.equal(res.status, 200);
    assert.equal(res.text, '{"version":');
  });

  test('reset brings the default feed back; other artefact names are not found', async (t) => {
    const service = await startService(t);
    await control(service, '/control/updates', { version: '9.9.9', tamper: 'artefact' });
    await control(service, '/control/reset', {});
    const { manifest, body, signature } = await fetchUpdate(service);
    assert.equal(manifest.version, '0.2.21');
    assert.equal(check(signature, body), 'ED');
    assert.equal((await request(service, 'GET', '/updates/windows/Velkaro_9.9.9_x64-setup.exe')).status, 404);
  });

  test('redirects lead to the artefact, absolute, bare and relative in turn; the last may leave HTTPS', async (t) => {
    const service = await startService(t);
    await control(service, '/control/updates', { redirects: 3 });
    const manifest = (await request(service, 'GET', FEED)).json;
    let path = new URL(manifest.url).pathname;
    const hops = [];
    for (;;) {
      const res = await request(service, 'GET', path);
      if (res.status === 200) break;
      hops.push([res.status, res.headers.location]);
      path = new URL(res.headers.location, `https://localhost:${service.port}${path}`).pathname;
    }
    const base = `https://localhost:${service.port}/updates/windows`;
    assert.deepEqual(hops, [
      [302, '../2/Velkaro_0.2.21_x64-setup.exe'],
      [307, '/updates/windows/redirect/1/Velkaro_0.2.21_x64-setup.exe'],
      [301, `${base}/Velkaro_0.2.21_x64-setup.exe`],
    ]);
    await control(service, '/control/updates', { redirects: 1, redirectScheme: 'http' });
    const last = await request(service, 'GET', '/updates/windows/redirect/1/Velkaro_0.2.21_x64-setup.exe');
    assert.equal(last.headers.location, `http://localhost:${service.port}/updates/windows/Velkaro_0.2.21_x64-setup.exe`);
  });

  test('the signature may name another file than the artefact', async (t) => {
    const service = await startService(t);
    await control(service, '/control/updates', { signedFile: 'Velkaro_0.2.19_x64-setup.exe' });
    const { body, signature } = await fetchUpdate(service);
    assert.equal(check(signature, body), 'ED');
    assert.match(signature.split('\n')[2], /\tfile:Velkaro_0\.2\.19_x64-setup\.exe$/);
  });

  const refused = [
    [{ colour: 'red' }, 'unknown update setting colour'],
    [{ redirects: 21 }, 'redirects must be a count from 0 to 20'],
    [{ redirectScheme: 'ftp' }, 'redirectScheme must be https or http'],
    [{ form: 'sha256' }, 'form must be one of prehashed, legacy'],
    [{ tamper: 'everything' }, 'tamper must be one of none, signature, artefact, trustedComment, keyId'],
    [{ version: '' }, 'version must be a non-empty string'],
    [{ manifestStatus: 'bad' }, 'manifestStatus must be an HTTP status'],
    [{ dropAfterBytes: -1 }, 'dropAfterBytes must be a byte count or null'],
    [{ artefactFile: '/nonexistent/installer.exe' }, /^artefactFile cannot be read/],
  ];
  for (const [patch, message] of refused) {
    test(`control refuses ${JSON.stringify(patch)}`, async (t) => {
      const service = await startService(t);
      const err = await control(service, '/control/updates', patch).catch((e) => e);
      assert.equal(err.status, 400);
      if (message instanceof RegExp) assert.match(err.json.error, message);
      else assert.equal(err.json.error, message);
    });
  }
});
