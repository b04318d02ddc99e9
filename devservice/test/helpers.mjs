// Shared fixtures: an in-process service on free ports, clients that trust
// its certificate, the control calls and generated PCM.
import https from 'node:https';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { startDevService } from '../server.mjs';

// One state folder per test file, so the certificate is made once per file.
const stateDir = tempDir();

// A temporary folder removed when the test process ends.
export function tempDir() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'devservice-test-'));
  process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

export async function startService(t, options = {}) {
  const service = await startDevService({ port: 0, controlPort: 0, stateDir, ...options });
  service.ca = readFileSync(service.caFile);
  t.after(() => service.close());
  return service;
}

// An HTTPS request that trusts the service's CA. Resolves with the status,
// headers, the body chunks as received and the body as text.
export function request(service, method, urlPath, { headers = {}, body, host = 'localhost' } = {}) {
  const payload = body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const req = https.request({
      host, port: service.port, method, path: urlPath, ca: service.ca, servername: host === 'localhost' ? 'localhost' : undefined,
      agent: false,
      headers: { ...(payload !== undefined && { 'content-type': 'application/json' }), ...headers },
    }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json;
        try {
          json = JSON.parse(text);
        } catch { /* not JSON */ }
        resolve({ status: res.statusCode, headers: res.headers, chunks, text, json });
      });
      res.on('error', (err) => reject(Object.assign(err, { status: res.statusCode, chunks })));
      res.on('aborted', () => reject(Object.assign(new Error('response aborted'), { status: res.statusCode, chunks })));
    });
    req.on('error', reject);
    req.end(payload);
  });
}

// A control call: GET without a body, POST with one.
export async function control(service, route, body) {
  const res = await fetch(`${service.controlUrl}${route}`, body === undefined ? {} : {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body),
  });
  const json = await res.json();
  if (!res.ok) throw Object.assign(new Error(`${route}: ${res.status} ${json.error}`), { status: res.status, json });
  return json;
}

export const waitFor = (service, condition) => control(service, '/control/wait', { timeoutMs: 15000, ...condition });

export function audioUrl(service, { path: p = '/api/audio-stream', token = 'tok', sampleRate = 16000, extra = '' } = {}) {
  const q = new URLSearchParams({ token, encoding: 'linear16', sample_rate: String(sampleRate), channels: '1' });
  return `wss://localhost:${service.port}${p}?${q}${extra}`;
}

// Opens an audio socket. Resolves with { ws, messages, closed } once open;
// rejects with { status, statusMessage } when the upgrade is refused.
export function openAudio(service, options = {}) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(options.url ?? audioUrl(service, options), { ca: service.ca });
    const messages = [];
    ws.on('message', (data, isBinary) => {
      if (!isBinary) messages.push(JSON.parse(data.toString('utf8')));
    });
    const closed = new Promise((res) => ws.on('close', (code, reason) => res({ code, reason: reason.toString('utf8') })));
    ws.on('unexpected-response', (req, res) => {
      reject({ status: res.statusCode, statusMessage: res.statusMessage });
      req.destroy();
    });
    ws.on('error', () => {}); // the outcome shows in 'close' or 'unexpected-response'
    ws.on('open', () => resolve({ ws, messages, closed }));
  });
}

// Resolves with the first message matching predicate, seen or yet to come.
export function nextMessage(client, predicate) {
  return new Promise((resolve, reject) => {
    const check = () => {
      const found = client.messages.find(predicate);
      if (found) {
        client.ws.off('message', onMessage);
        client.ws.off('close', onClose);
        resolve(found);
      }
    };
    const onMessage = () => setImmediate(check);
    const onClose = () => reject(new Error(`closed before the message came; got ${JSON.stringify(client.messages.map((m) => m.type))}`));
    client.ws.on('message', onMessage);
    client.ws.on('close', onClose);
    check();
  });
}

// 16-bit little-endian mono PCM from segments of { ms, kind: 'silence' |
// 'tone' | 'noise', amplitude (0..1) }. Noise is seeded, so runs repeat.
export function pcm(sampleRate, segments) {
  const total = segments.reduce((n, s) => n + Math.round((sampleRate * s.ms) / 1000), 0);
  const out = Buffer.alloc(total * 2);
  let seed = 12345;
  let i = 0;
  for (const { ms, kind, amplitude = 0.3 } of segments) {
    const n = Math.round((sampleRate * ms) / 1000);
    for (let k = 0; k < n; k++, i++) {
      let v = 0;
      if (kind === 'tone') v = amplitude * Math.sin((2 * Math.PI * 440 * i) / sampleRate);
      if (kind === 'noise') {
        seed = (seed * 1103515245 + 12345) & 0x7fffffff;
        v = amplitude * ((seed / 0x7fffffff) * 2 - 1);
      }
      out.writeInt16LE(Math.round(v * 32767), i * 2);
    }
  }
  return out;
}

// Sends pcm in messages of `ms` milliseconds each.
export function sendInMessages(ws, buffer, sampleRate, ms = 100) {
  const step = Math.round((sampleRate * ms) / 1000) * 2;
  for (let at = 0; at < buffer.length; at += step) ws.send(buffer.subarray(at, at + step));
}
