import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { splitOffsets } from '../lib/chat.mjs';
import { control, request, startService, waitFor } from './helpers.mjs';

const CHAT = { messages: [{ role: 'user', content: 'hi' }], model: 'fast' };
const auth = (token = 'tok') => ({ authorization: `Bearer ${token}` });

async function serviceWithToken(t) {
  const service = await startService(t);
  await control(service, '/control/tokens', { token: 'tok', state: 'valid' });
  return service;
}

const chat = (service, headers = auth()) => request(service, 'POST', '/api/chat', { headers, body: CHAT });

// The "data: " payloads of a stream, the way the app's reader takes them.
const payloads = (text) => text.split('\n').map((l) => l.trim()).filter((l) => l.startsWith('data: ')).map((l) => l.slice(6));

describe('chat streaming', () => {
  test('streams the provider start, the deltas and the end marker', async (t) => {
    const service = await serviceWithToken(t);
    await control(service, '/control/chat', { answers: [{ pieces: ['Hello', ' world'] }] });
    const res = await chat(service);
    assert.equal(res.status, 200);
    assert.match(res.headers['content-type'], /^text\/event-stream/);
    assert.deepEqual(payloads(res.text), [
      '{"timing":"api_start"}',
      '{"choices":[{"delta":{"content":"Hello"}}]}',
      '{"choices":[{"delta":{"content":" world"}}]}',
      '[DONE]',
    ]);
  });

  test('without a script it answers with the default pieces', async (t) => {
    const service = await serviceWithToken(t);
    const res = await chat(service);
    const text = payloads(res.text).slice(1, -1).map((p) => JSON.parse(p).choices[0].delta.content).join('');
    assert.equal(text, 'Here is a stand-in answer.');
  });

  test('split chunks reassemble into the same body', async (t) => {
    const service = await serviceWithToken(t);
    const pieces = ['naïve ☕ ', '😀 done'];
    await control(service, '/control/chat', { answers: [{ pieces }, { pieces, splitInside: ['char', 'line'] }] });
    const whole = await chat(service);
    const split = await chat(service);
    assert.equal(Buffer.concat(split.chunks).toString('utf8'), whole.text);
  });

  const offsetCases = [
    { name: 'explicit offsets, out of range dropped', text: 'abcdef', opts: { splitAt: [4, 2, 0, 6, 9] }, want: [2, 4] },
    { name: 'inside every multi-byte character', text: 'aé☕😀', opts: { splitInside: ['char'] }, want: [2, 4, 7] },
    { name: 'in the middle of every line', text: 'data: x\n\ndata: yy\n', opts: { splitInside: ['line'] }, want: [3, 13] },
    { name: 'nothing asked', text: 'data: x\n', opts: {}, want: [] },
  ];
  for (const row of offsetCases) {
    test(`split offsets: ${row.name}`, () => {
      assert.deepEqual(splitOffsets(Buffer.from(row.text, 'utf8'), row.opts), row.want, JSON.stringify(row));
    });
  }

  test('scripted raw lines and an error item go out as given', async (t) => {
    const service = await serviceWithToken(t);
    await control(service, '/control/chat', { answers: [{ lines: [': comment', 'event: x', 'data: {"error":"boom"}'] }, { pieces: ['a'], error: 'late', done: false }] });
    assert.equal((await chat(service)).text, ': comment\nevent: x\ndata: {"error":"boom"}\n');
    assert.deepEqual(payloads((await chat(service)).text).slice(-1), ['{"error":"late"}']);
  });

  const statusCases = [
    { name: 'a 500 with a body', answer: { status: 500, body: 'upstream failed' }, status: 500, text: 'upstream failed' },
    { name: 'a 401 once', answer: { status: 401 }, status: 401, text: '' },
  ];
  for (const row of statusCases) {
    test(`a scripted status is used for one request: ${row.name}`, async (t) => {
      const service = await serviceWithToken(t);
      await control(service, '/control/chat', { answers: [row.answer] });
      const first = await chat(service);
      assert.deepEqual([first.status, first.text], [row.status, row.text]);
      assert.equal((await chat(service)).status, 200);
    });
  }

  test('a drop mid-body cuts the stream after the given bytes', async (t) => {
    const service = await serviceWithToken(t);
    await control(service, '/control/chat', { answers: [{ dropAfterBytes: 30 }] });
    const err = await chat(service).then(() => null, (e) => e);
    assert.ok(err, 'the response ended normally');
    assert.equal(err.status, 200);
    assert.equal(Buffer.concat(err.chunks).length, 30);
  });

  test('a drop before the response fails the request', async (t) => {
    const service = await serviceWithToken(t);
    await control(service, '/control/chat', { answers: [{ dropBeforeResponse: true }] });
    await assert.rejects(chat(service), /socket hang up|ECONNRESET/);
    assert.equal((await chat(service)).status, 200);
  });

  test('a malformed script is refused by the control call', async (t) => {
    const service = await startService(t);
    await assert.rejects(control(service, '/control/chat', { answers: [{ splitInside: ['word'] }] }), { status: 400 });
  });
});

describe('chat pacing and holds', () => {
  const text = (chunk) => chunk.toString('utf8');
  const API_START = 'data: {"timing":"api_start"}\n\n';
  const piece = (content) => `data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n\n`;

  const holdCases = [
    { before: 'apiStart', sentBefore: '' },
    { before: 'firstPiece', sentBefore: API_START },
    { before: 'end', sentBefore: API_START + piece('a') + piece('b') },
  ];
  for (const row of holdCases) {
    test(`a stream held before ${row.before} goes on when released`, async (t) => {
      const service = await serviceWithToken(t);
      await control(service, '/control/chat', { answers: [{ pieces: ['a', 'b'], hold: { id: 'h1', before: row.before } }] });
      const answer = chat(service);
      await waitFor(service, { for: 'chatHeld', id: 'h1' });
      const { requests } = await control(service, '/control/state');
      assert.notEqual(requests.at(-1).completed, true, 'still streaming while held');
      assert.deepEqual(await control(service, '/control/chat/release', { id: 'h1' }), { released: 'h1', wasHolding: true });
      const res = await answer;
      assert.equal(res.text, API_START + piece('a') + piece('b') + 'data: [DONE]\n\n');
      assert.equal(res.chunks.map(text).join('').startsWith(row.sentBefore), true);
      if (row.sentBefore) assert.equal(text(res.chunks[0]).length <= row.sentBefore.length, true, 'the held part came later');
    });
  }

  test('a release that comes first lets the stream pass its hold at once', async (t) => {
    const service = await serviceWithToken(t);
    assert.deepEqual(await control(service, '/control/chat/release', { id: 'early' }), { released: 'early', wasHolding: false });
    await control(service, '/control/chat', { answers: [{ pieces: ['x'], hold: { id: 'early', before: 'firstPiece' } }] });
    assert.equal(payloads((await chat(service)).text).length, 3);
  });

  test('a reset lets held streams finish', async (t) => {
    const service = await serviceWithToken(t);
    await control(service, '/control/chat', { answers: [{ pieces: ['x'], hold: { id: 'r', before: 'end' } }] });
    const answer = chat(service);
    await waitFor(service, { for: 'chatHeld', id: 'r' });
    await control(service, '/control/reset', {});
    assert.equal((await answer).status, 200);
  });

  test('delays send every part as its own write, in order', async (t) => {
    const service = await serviceWithToken(t);
    const pieces = ['one ', 'two ', 'three'];
    await control(service, '/control/chat', { answers: [{ pieces, apiStartDelayMs: 30, firstPieceDelayMs: 30, pieceGapMs: 30 }] });
    const res = await chat(service);
    assert.deepEqual(res.chunks.map(text), [API_START, ...pieces.map(piece), 'data: [DONE]\n\n']);
  });

  const refused = [
    { name: 'a negative delay', answer: { pieceGapMs: -1 } },
    { name: 'a fractional delay', answer: { apiStartDelayMs: 1.5 } },
    { name: 'a hold without an id', answer: { hold: { before: 'end' } } },
    { name: 'a hold at an unknown point', answer: { hold: { id: 'x', before: 'middle' } } },
    { name: 'pacing with raw lines', answer: { lines: ['data: x'], pieceGapMs: 5 } },
    { name: 'pacing with a drop', answer: { dropAfterBytes: 3, hold: { id: 'x', before: 'end' } } },
  ];
  for (const row of refused) {
    test(`the control call refuses ${row.name}`, async (t) => {
      const service = await startService(t);
      await assert.rejects(control(service, '/control/chat', { answers: [row.answer] }), { status: 400 });
    });
  }
});

describe('tokens, credits and the request log', () => {
  const cases = [
    { name: 'chat without a token', method: 'POST', path: '/api/chat', headers: {}, status: 401 },
    { name: 'chat with an unknown token', method: 'POST', path: '/api/chat', headers: auth('nope'), status: 401 },
    { name: 'chat with a token scripted 401', method: 'POST', path: '/api/chat', headers: auth('bad'), status: 401 },
    { name: 'chat without messages', method: 'POST', path: '/api/chat', headers: auth(), body: { model: 'fast' }, status: 400 },
    { name: 'credits without a token', method: 'GET', path: '/api/credits', headers: {}, status: 401 },
    { name: 'credits with a valid token', method: 'GET', path: '/api/credits', headers: auth(), status: 200, json: { credits: 1000 } },
    { name: 'credits with a token scripted 429', method: 'GET', path: '/api/credits', headers: auth('busy'), status: 200 },
  ];
  for (const row of cases) {
    test(row.name, async (t) => {
      const service = await serviceWithToken(t);
      await control(service, '/control/tokens', { token: 'bad', state: '401' });
      await control(service, '/control/tokens', { token: 'busy', state: '429' });
      const res = await request(service, row.method, row.path, { headers: row.headers, body: row.body ?? (row.method === 'POST' ? CHAT : undefined) });
      assert.equal(res.status, row.status, JSON.stringify(row));
      if (row.json) assert.deepEqual(res.json, row.json);
    });
  }

  test('scripted credits answers, then the default', async (t) => {
    const service = await serviceWithToken(t);
    await control(service, '/control/credits', { answers: [{ status: 500, body: 'down' }] });
    assert.equal((await request(service, 'GET', '/api/credits', { headers: auth() })).status, 500);
    assert.equal((await request(service, 'GET', '/api/credits', { headers: auth() })).status, 200);
  });

  test('a delayed credits answer waits while a later request is answered at once', async (t) => {
    const service = await serviceWithToken(t);
    await control(service, '/control/credits', { answers: [{ delayMs: 2500, status: 503, body: 'slow' }] });
    const order = [];
    const held = request(service, 'GET', '/api/credits', { headers: auth() }).then((res) => { order.push('held'); return res; });
    await waitFor(service, { for: 'requests', path: '/api/credits' });
    const next = await request(service, 'GET', '/api/credits', { headers: auth() });
    order.push('next');
    assert.equal(next.status, 200);
    assert.equal((await held).status, 503);
    assert.deepEqual(order, ['next', 'held']);
  });

  for (const delayMs of [-1, 1.5, 120001, '10']) {
    test(`the credits script refuses delayMs ${JSON.stringify(delayMs)}`, async (t) => {
      const service = await startService(t);
      await assert.rejects(control(service, '/control/credits', { answers: [{ delayMs }] }), { status: 400 });
    });
  }

  test('the log holds the method, path, headers of interest and body', async (t) => {
    const service = await serviceWithToken(t);
    await chat(service, { ...auth(), origin: 'http://localhost:1420', 'x-other': 'not logged' });
    const { requests } = await control(service, '/control/state');
    const entry = requests.at(-1);
    assert.equal(entry.method, 'POST');
    assert.equal(entry.path, '/api/chat');
    assert.deepEqual(entry.headers, { authorization: 'Bearer tok', 'content-type': 'application/json', origin: 'http://localhost:1420' });
    assert.deepEqual(entry.body, CHAT);
    assert.equal(entry.status, 200);
  });
});

describe('CORS', () => {
  const allowed = ['app://localhost', 'http://localhost:1420', 'http://127.0.0.1:5173', 'http://localhost:41000'];
  const cases = [
    ...allowed.map((origin) => ({ origin, method: 'OPTIONS', path: '/api/chat', status: 204, allowed: true })),
    { origin: 'app://localhost', method: 'POST', path: '/api/chat', status: 401, allowed: true },
    { origin: 'http://localhost:1420', method: 'GET', path: '/api/credits', status: 401, allowed: true },
    { origin: 'http://localhost:1420', method: 'GET', path: '/nowhere', status: 404, allowed: true },
    { origin: 'http://localhost:1420', method: 'OPTIONS', path: '/auth/v1/token', status: 204, allowed: true },
    { origin: 'https://evil.example', method: 'OPTIONS', path: '/api/chat', status: 204, allowed: false },
    { origin: 'http://localhost.evil.example', method: 'POST', path: '/api/chat', status: 401, allowed: false },
  ];
  for (const row of cases) {
    test(`${row.method} ${row.path} from ${row.origin}`, async (t) => {
      const service = await startService(t);
      const res = await request(service, row.method, row.path, { headers: { origin: row.origin }, body: row.method === 'POST' ? CHAT : undefined });
      assert.equal(res.status, row.status);
      if (!row.allowed) return assert.equal(res.headers['access-control-allow-origin'], undefined);
      assert.equal(res.headers['access-control-allow-origin'], row.origin);
      assert.equal(res.headers['access-control-allow-methods'], 'GET, POST, OPTIONS');
      assert.equal(res.headers['access-control-allow-headers'], 'authorization, content-type, apikey, x-client-info, x-supabase-api-version');
    });
  }
});
