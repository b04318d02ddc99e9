import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { createPrivateKey, X509Certificate } from 'node:crypto';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { once } from 'node:events';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { ensureCertificate } from '../lib/tls.mjs';
import { control, nextMessage, openAudio, pcm, request, sendInMessages, startService, tempDir, waitFor } from './helpers.mjs';

const SERVER = fileURLToPath(new URL('../server.mjs', import.meta.url));

function rawControl(service, { method = 'POST', route = '/control/reset', headers = {}, body = '{}' }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: service.controlPort, method, path: route, headers }, (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on('error', reject);
    req.end(body);
  });
}

describe('control interface', () => {
  test('waits are met by what arrives later, and every condition kind resolves', async (t) => {
    const service = await startService(t);
    await control(service, '/control/tokens', { token: 'tok', state: 'valid' });
    const pending = waitFor(service, { for: 'connections', count: 1, path: '/api/mic-stream' });
    const client = await openAudio(service, { path: '/api/mic-stream' });
    assert.equal((await pending).audio.length, 1);

    const audio = pcm(16000, [{ ms: 200, kind: 'tone' }, { ms: 1200, kind: 'silence' }]);
    sendInMessages(client.ws, audio, 16000);
    client.ws.send('{"type":"KeepAlive"}');
    await nextMessage(client, (m) => m.type === 'UtteranceEnd');
    client.ws.close(1000, 'user stopped');
    await request(service, 'GET', '/api/credits', { headers: { authorization: 'Bearer tok' } });
    const conditions = [
      { for: 'connections', count: 1 },
      { for: 'bytes', count: audio.length, path: '/api/mic-stream' },
      { for: 'bytes', count: audio.length, connection: 1 },
      { for: 'text', type: 'KeepAlive' },
      { for: 'sent', type: 'Results', isFinal: true },
      { for: 'sent', type: 'SpeechStarted' },
      { for: 'closed' },
      { for: 'requests', path: '/api/credits', method: 'GET' },
    ];
    for (const condition of conditions) assert.equal((await waitFor(service, condition)).met, true, JSON.stringify(condition));
  });

  test('a wait that is never met answers 408 with the state', async (t) => {
    const service = await startService(t);
    const err = await control(service, '/control/wait', { for: 'connections', count: 1, timeoutMs: 50 }).catch((e) => e);
    assert.equal(err.status, 408);
    assert.deepEqual(err.json.audio, []);
  });

  const refused = [
    { name: 'an unknown condition', route: '/control/wait', body: { for: 'weather' }, status: 400 },
    { name: 'an unknown setting', route: '/control/settings', body: { speed: 1 }, status: 400 },
    { name: 'a negative setting', route: '/control/settings', body: { idleMs: -1 }, status: 400 },
    { name: 'an unknown token state', route: '/control/tokens', body: { token: 'x', state: '500' }, status: 400 },
    { name: 'an empty utterance list', route: '/control/utterances', body: { utterances: [] }, status: 400 },
    { name: 'speakers that do not match the words', route: '/control/utterances', body: { utterances: [{ transcript: 'a b', speakers: [1] }] }, status: 400 },
    { name: 'a speechFinal that is not a boolean', route: '/control/utterances', body: { utterances: [{ transcript: 'a b', speechFinal: 'no' }] }, status: 400 },
    { name: 'an unknown route', route: '/control/nothing', body: {}, status: 404 },
  ];
  for (const row of refused) {
    test(`refuses ${row.name}`, async (t) => {
      const service = await startService(t);
      await assert.rejects(control(service, row.route, row.body), { status: row.status });
    });
  }

  const guards = [
    { name: 'a POST that is not JSON', headers: { 'content-type': 'text/plain' }, status: 415 },
    { name: 'a foreign Host header', headers: { 'content-type': 'application/json', host: 'evil.example' }, status: 403 },
    { name: 'a JSON POST on the loopback address', headers: { 'content-type': 'application/json' }, status: 200 },
  ];
  for (const row of guards) {
    test(`answers ${row.name} with ${row.status}`, async (t) => {
      const service = await startService(t);
      assert.equal(await rawControl(service, { headers: row.headers }), row.status);
    });
  }

  test('reset forgets tokens, accounts, scripts, settings and records', async (t) => {
    const service = await startService(t);
    await control(service, '/control/tokens', { token: 'tok', state: 'valid' });
    await control(service, '/control/settings', { idleMs: 60000 });
    await control(service, '/control/chat', { answers: [{ status: 500 }] });
    const signUp = () => request(service, 'POST', '/auth/v1/signup', { headers: { apikey: 'k' }, body: { email: 'a@example.com', password: 'secret1' } });
    assert.equal((await signUp()).status, 200);
    const client = await openAudio(service);
    await control(service, '/control/reset', {});
    assert.equal((await client.closed).code, 1006);
    const state = await control(service, '/control/state');
    assert.deepEqual([state.audio, state.requests, state.settings.idleMs], [[], [], 10000]);
    assert.equal((await request(service, 'GET', '/api/credits', { headers: { authorization: 'Bearer tok' } })).status, 401);
    assert.equal((await signUp()).status, 200);
  });
});

describe('start-up', () => {
  test('the start script prints the ports and the CA file once listening, and stops on SIGTERM', async () => {
    const stateDir = tempDir();
    const child = spawn(process.execPath, [SERVER, '--port', '0'], {
      env: { ...process.env, DEVSERVICE_CONTROL_PORT: '0', DEVSERVICE_STATE_DIR: stateDir },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    try {
      let out = '';
      while (!out.includes('\n')) out += (await once(child.stdout, 'data'))[0];
      const match = /^devservice listening port=(\d+) control_port=(\d+) ca=(.+)$/.exec(out.split('\n')[0]);
      assert.ok(match, out);
      const [, port, controlPort, caFile] = match;
      assert.equal(caFile, path.join(stateDir, 'localhost-ca.pem'));
      const service = { port: Number(port), controlPort: Number(controlPort), ca: readFileSync(caFile) };
      assert.equal((await request(service, 'GET', '/api/credits')).status, 401);
      assert.equal((await request(service, 'GET', '/api/credits', { host: '127.0.0.1' })).status, 401);
      assert.equal(await rawControl(service, { headers: { 'content-type': 'application/json' } }), 200);
    } finally {
      child.kill('SIGTERM');
    }
    const [code] = await once(child, 'exit');
    assert.equal(code, 0);
  });

  test('the certificate is made once, reused, and made again when about to expire', async () => {
    const stateDir = tempDir();
    const first = await ensureCertificate(stateDir);
    const x509 = new X509Certificate(first.cert);
    assert.equal(x509.ca, true);
    assert.equal(x509.subjectAltName, 'DNS:localhost, IP Address:127.0.0.1');
    assert.equal(x509.checkIssued(x509), true);
    assert.ok(x509.checkPrivateKey(createPrivateKey(first.key)));
    assert.ok((await ensureCertificate(stateDir)).cert.equals(first.cert));

    // A one-day certificate in its place is too close to its end to keep.
    await promisify(execFile)('openssl', ['req', '-x509', '-nodes', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
      '-keyout', path.join(stateDir, 'localhost-key.pem'), '-out', first.caFile, '-days', '1', '-subj', '/CN=localhost']);
    const shortLived = readFileSync(first.caFile);
    const renewed = await ensureCertificate(stateDir);
    assert.ok(!renewed.cert.equals(shortLived));
    assert.equal(new X509Certificate(renewed.cert).subjectAltName, 'DNS:localhost, IP Address:127.0.0.1');
  });

  test('services starting together on a fresh state folder each get a matching pair', async () => {
    const stateDir = tempDir();
    const pairs = await Promise.all([1, 2, 3, 4].map(() => ensureCertificate(stateDir)));
    for (const { cert, key } of pairs) assert.ok(new X509Certificate(cert).checkPrivateKey(createPrivateKey(key)));
  });
});
