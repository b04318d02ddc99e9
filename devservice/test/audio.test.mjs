import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { setTimeout as delay } from 'node:timers/promises';
import WebSocket from 'ws';
import { audioUrl, control, nextMessage, openAudio, pcm, sendInMessages, startService, waitFor } from './helpers.mjs';

const SPEECH = [{ ms: 300, kind: 'silence' }, { ms: 1000, kind: 'tone' }, { ms: 1500, kind: 'silence' }];

async function withToken(t, token = 'tok', options) {
  const service = await startService(t, options);
  await control(service, '/control/tokens', { token, state: 'valid' });
  return service;
}

describe('audio upgrade', () => {
  const refusals = [
    { name: 'unknown token', script: null, url: {}, status: 401, message: 'Unauthorized' },
    { name: 'token scripted 401', script: '401', url: {}, status: 401, message: 'Unauthorized' },
    { name: 'token scripted 429', script: '429', url: {}, status: 429, message: 'Too Many Requests' },
    { name: 'missing sample rate', script: 'valid', url: { url: (s) => `wss://localhost:${s.port}/api/audio-stream?token=tok&encoding=linear16&channels=1` }, status: 400, message: 'Bad Request' },
    { name: 'unknown path', script: 'valid', url: { path: '/api/other' }, status: 404, message: 'Not Found' },
  ];
  for (const row of refusals) {
    test(`refuses ${row.name} with ${row.status}`, async (t) => {
      const service = await startService(t);
      if (row.script) await control(service, '/control/tokens', { token: 'tok', state: row.script });
      const options = { ...row.url, url: row.url.url?.(service) };
      await assert.rejects(openAudio(service, options), { status: row.status, statusMessage: row.message });
      const state = await control(service, '/control/state');
      assert.equal(state.audio.length, 0);
      assert.equal(state.requests.at(-1).status, row.status);
    });
  }

  test('a delayed accept leaves the upgrade unanswered while it waits; a reset drops it', async (t) => {
    const service = await withToken(t);
    assert.deepEqual(await control(service, '/control/audio/accept-delay', { ms: 60000 }), { acceptDelayMs: 60000 });
    const attempt = openAudio(service);
    const { requests } = await waitFor(service, { for: 'requests', path: '/api/audio-stream' });
    assert.equal(requests.at(-1).status, null);
    assert.deepEqual((await control(service, '/control/state')).audio, []);
    await control(service, '/control/reset', {});
    attempt.catch(() => {});
  });

  test('a short delay accepts the upgrade after it, as usual', async (t) => {
    const service = await withToken(t);
    await control(service, '/control/audio/accept-delay', { ms: 50 });
    const client = await openAudio(service);
    const state = await control(service, '/control/state');
    assert.equal(state.requests.at(-1).status, 101);
    assert.equal(state.audio.length, 1);
    client.ws.close();
  });

  test('a scripted refusal turns away a valid token until it is lifted', async (t) => {
    const service = await withToken(t);
    await control(service, '/control/audio/refuse', { status: 401 });
    assert.deepEqual(await openAudio(service).catch((e) => e), { status: 401, statusMessage: 'Unauthorized' });
    await control(service, '/control/audio/refuse', { status: null });
    (await openAudio(service)).ws.close();
  });

  test('the accept delay must be a whole number of milliseconds up to two minutes', async (t) => {
    const service = await startService(t);
    for (const ms of [-1, 1.5, '100', 120001, undefined]) {
      const err = await control(service, '/control/audio/accept-delay', { ms }).catch((e) => e);
      assert.equal(err.status, 400, `ms ${ms}`);
    }
  });

  test('records the path, the decoded query and the upgrade headers', async (t) => {
    const token = 'a+b/c=d e';
    const service = await withToken(t, token);
    const url = `wss://localhost:${service.port}/api/mic-stream?token=a%2Bb%2Fc%3Dd+e&encoding=linear16&sample_rate=16000&channels=1&keyterms=alpha,beta+gamma,x%2Cy`;
    const client = await openAudio(service, { url });
    const [record] = (await control(service, '/control/state')).audio;
    assert.equal(record.path, '/api/mic-stream');
    assert.deepEqual(record.query, { token, encoding: 'linear16', sample_rate: '16000', channels: '1', keyterms: ['alpha', 'beta gamma', 'x,y'] });
    assert.ok(record.headers.some(([name]) => name.toLowerCase() === 'sec-websocket-key'));
    client.ws.close();
  });
});

describe('transcription results', () => {
  test('a tone between silences gives SpeechStarted, interims, a final result and UtteranceEnd', async (t) => {
    const service = await withToken(t);
    await control(service, '/control/utterances', { utterances: [{ transcript: 'hello there friend', speakers: [0, 1, 1], confidence: 0.91 }] });
    const client = await openAudio(service);
    const audio = pcm(16000, SPEECH);
    sendInMessages(client.ws, audio, 16000);
    await nextMessage(client, (m) => m.type === 'UtteranceEnd');

    const types = client.messages.map((m) => (m.type === 'Results' ? `Results:${m.is_final}` : m.type));
    assert.equal(types[0], 'SpeechStarted');
    assert.deepEqual(types.slice(-2), ['Results:true', 'UtteranceEnd']);
    assert.ok(types.slice(1, -2).length >= 1 && types.slice(1, -2).every((x) => x === 'Results:false'), types.join());

    const interim = client.messages[1];
    assert.equal(interim.speech_final, false);
    assert.equal(interim.channel.alternatives[0].transcript, 'hello');
    const final = client.messages.at(-2);
    assert.equal(final.speech_final, true);
    const alt = final.channel.alternatives[0];
    assert.equal(alt.transcript, 'hello there friend');
    assert.equal(alt.confidence, 0.91);
    assert.deepEqual(alt.words.map((w) => [w.word, w.speaker, w.confidence]), [['hello', 0, 0.91], ['there', 1, 0.91], ['friend', 1, 0.91]]);

    const { audio: [record] } = await waitFor(service, { for: 'bytes', count: audio.length });
    assert.equal(record.binaryMessages, Math.ceil(audio.length / 3200));
    assert.deepEqual(record.sent.map((m) => m.type), client.messages.map((m) => m.type));
    client.ws.close();
  });

  test('an utterance scripted without speech_final ends with a final result and UtteranceEnd only', async (t) => {
    const service = await withToken(t);
    await control(service, '/control/utterances', { utterances: [{ transcript: 'no end marker here', speechFinal: false }, 'marked one'] });
    const client = await openAudio(service);
    for (let i = 0; i < 2; i++) sendInMessages(client.ws, pcm(16000, SPEECH), 16000);
    await nextMessage(client, (m) => m.type === 'UtteranceEnd' && client.messages.filter((x) => x.type === 'UtteranceEnd').length === 2);
    const finals = client.messages.filter((m) => m.is_final).map((m) => [m.channel.alternatives[0].transcript, m.speech_final]);
    assert.deepEqual(finals, [['no end marker here', false], ['marked one', true]]);
    assert.ok(client.messages.filter((m) => m.type === 'Results').every((m) => m.is_final || !m.speech_final));
    client.ws.close();
  });

  test('utterances follow the script in order, per path', async (t) => {
    const service = await withToken(t);
    await control(service, '/control/utterances', { utterances: ['first one', 'second one'] });
    await control(service, '/control/utterances', { utterances: ['mic words'], path: '/api/mic-stream' });
    const finals = async (path, bursts) => {
      const client = await openAudio(service, { path });
      for (let i = 0; i < bursts; i++) sendInMessages(client.ws, pcm(16000, SPEECH), 16000);
      await nextMessage(client, (m) => m.type === 'UtteranceEnd' && client.messages.filter((x) => x.type === 'UtteranceEnd').length === bursts);
      client.ws.close();
      return client.messages.filter((m) => m.is_final).map((m) => m.channel.alternatives[0].transcript);
    };
    assert.deepEqual(await finals('/api/audio-stream', 3), ['first one', 'second one', 'first one']);
    assert.deepEqual(await finals('/api/mic-stream', 1), ['mic words']);
  });

  test('KeepAlive is taken silently and CloseStream flushes the pending final, then closes with 1000', async (t) => {
    const service = await withToken(t);
    const client = await openAudio(service);
    client.ws.send('{"type":"KeepAlive"}');
    sendInMessages(client.ws, pcm(16000, [{ ms: 200, kind: 'silence' }, { ms: 500, kind: 'tone' }]), 16000);
    await nextMessage(client, (m) => m.type === 'SpeechStarted');
    client.ws.send('{"type":"CloseStream"}');
    const closed = await client.closed;
    assert.equal(closed.code, 1000);
    const final = client.messages.at(-1);
    assert.equal(final.is_final, true);
    assert.equal(final.channel.alternatives[0].transcript, 'Tell me about yourself.');
    const { audio: [record] } = await waitFor(service, { for: 'closed' });
    assert.deepEqual(record.textMessages, ['{"type":"KeepAlive"}', '{"type":"CloseStream"}']);
    assert.deepEqual(record.serverClose, { code: 1000, reason: '' });
    assert.deepEqual(record.errors, []);
  });

  test('a binary message of odd length closes the connection with 1007', async (t) => {
    const service = await withToken(t);
    const client = await openAudio(service);
    client.ws.send(Buffer.alloc(3));
    assert.equal((await client.closed).code, 1007);
    const { audio: [record] } = await waitFor(service, { for: 'closed' });
    assert.match(record.errors[0], /odd length 3/);
  });
});

describe('server-side closes and faults', () => {
  test('closes an idle connection with 4003 after the idle setting', async (t) => {
    const service = await withToken(t, 'tok', { idleMs: 150 });
    const client = await openAudio(service);
    assert.deepEqual(await client.closed, { code: 4003, reason: 'Session idle' });
    const { audio: [record] } = await waitFor(service, { for: 'closed' });
    assert.equal(record.clientClose.code, 4003);
  });

  test('a second connection with the same token on the same path replaces the first with 4005', async (t) => {
    const service = await withToken(t);
    const first = await openAudio(service);
    const otherPath = await openAudio(service, { path: '/api/mic-stream' });
    const second = await openAudio(service);
    assert.equal((await first.closed).code, 4005);
    const state = await control(service, '/control/state');
    assert.deepEqual(state.audio.map((r) => [r.path, r.open]), [['/api/audio-stream', false], ['/api/mic-stream', true], ['/api/audio-stream', true]]);
    second.ws.close();
    otherPath.ws.close();
  });

  for (const [code, reason] of [[4003, 'idle'], [4005, 'replaced'], [1001, 'going away'], [4999, '']]) {
    test(`control closes the open connection with ${code}`, async (t) => {
      const service = await withToken(t);
      const client = await openAudio(service);
      const { connections } = await control(service, '/control/audio/close', { code, reason });
      assert.deepEqual(connections, [1]);
      assert.deepEqual(await client.closed, { code, reason });
    });
  }

  test('a close code no frame can carry is refused', async (t) => {
    const service = await withToken(t);
    const client = await openAudio(service);
    await assert.rejects(control(service, '/control/audio/close', { code: 1006 }), { status: 400 });
    client.ws.close();
  });

  test('a stall backs up the client until it is lifted, then every byte arrives', async (t) => {
    const service = await withToken(t);
    const client = await openAudio(service);
    await control(service, '/control/audio/stall', { stalled: true });
    const chunk = Buffer.alloc(64 * 1024);
    let sent = 0;
    // Loopback buffers take a few MB at most; the guard stops a broken stall.
    while (client.ws.bufferedAmount < 1024 * 1024 && sent < 256 * 1024 * 1024) {
      client.ws.send(chunk);
      sent += chunk.length;
      await new Promise((resolve) => setImmediate(resolve));
    }
    assert.ok(client.ws.bufferedAmount >= 1024 * 1024, 'the client never backed up');
    const stalled = (await control(service, '/control/state')).audio[0];
    assert.ok(stalled.stalled && stalled.pcmBytes < sent);
    await control(service, '/control/audio/stall', { stalled: false });
    const { audio: [record] } = await waitFor(service, { for: 'bytes', count: sent });
    assert.equal(record.pcmBytes, sent);
    client.ws.close();
  });

  test('a drop ends the connection without a close frame', async (t) => {
    const service = await withToken(t);
    const client = await openAudio(service);
    await control(service, '/control/audio/drop', {});
    assert.equal((await client.closed).code, 1006);
    const { audio: [record] } = await waitFor(service, { for: 'closed' });
    assert.equal(record.dropped, true);
    assert.equal(record.clientClose, null);
  });

  test('the client close frame is recorded', async (t) => {
    const service = await withToken(t);
    const client = await openAudio(service, { url: audioUrl(service) });
    client.ws.close(1000, 'user stopped');
    const { audio: [record] } = await waitFor(service, { for: 'closed' });
    assert.deepEqual(record.clientClose, { code: 1000, reason: 'user stopped' });
  });
});

describe('scripted outage', () => {
  const tokens = ['tok', 'held', 'abandoned', 'later'];
  const recordOf = (state, token) => state.audio.find((r) => r.query.token === token);

  test('reading stops after the first audio, upgrades wait unanswered until the network is back, then fresh connections stand still first', async (t) => {
    const service = await startService(t);
    for (const token of tokens) await control(service, '/control/tokens', { token, state: 'valid' });
    const timings = { afterAudioMs: 100, unansweredMs: 3000, standStillMs: 2000 };
    assert.deepEqual(await control(service, '/control/audio/outage', timings),
      { outage: { ...timings, phase: 'armed', unanswered: 0 } });

    const first = await openAudio(service);
    // The outage counts from the first audio, not from the first connection.
    await delay(300);
    assert.equal((await control(service, '/control/state')).outage.phase, 'armed');
    const chunk = pcm(16000, [{ ms: 100, kind: 'silence' }]);
    first.ws.send(chunk);
    await waitFor(service, { for: 'bytes', count: chunk.length });
    const down = await waitFor(service, { for: 'outage', phase: 'down' });
    assert.equal(recordOf(down, 'tok').stalled, true);

    const held = openAudio(service, { path: '/api/mic-stream', token: 'held' });
    const abandoned = new WebSocket(audioUrl(service, { token: 'abandoned' }), { ca: service.ca });
    abandoned.on('error', () => {});
    await waitFor(service, { for: 'requests', path: '/api/audio-stream', count: 2 });
    await waitFor(service, { for: 'requests', path: '/api/mic-stream' });
    abandoned.terminate();
    const waiting = await control(service, '/control/state');
    assert.deepEqual(waiting.audio.map((r) => r.query.token), ['tok']);
    assert.deepEqual(waiting.requests.slice(1).map((e) => e.status), [null, null]);
    assert.equal(waiting.outage.unanswered, 2);

    await waitFor(service, { for: 'outage', phase: 'back' });
    await waitFor(service, { for: 'connections', path: '/api/mic-stream' });
    const answered = await held;
    const later = await openAudio(service, { token: 'later' });
    const back = await control(service, '/control/state');
    assert.equal(recordOf(back, 'abandoned'), undefined, 'an upgrade its client left was answered');
    for (const [token, afterOutage, stalled] of [['tok', false, true], ['held', true, true], ['later', true, true]]) {
      assert.deepEqual([recordOf(back, token).afterOutage, recordOf(back, token).stalled], [afterOutage, stalled], token);
    }
    answered.ws.send(chunk);
    const read = await waitFor(service, { for: 'bytes', count: chunk.length, path: '/api/mic-stream' });
    assert.equal(recordOf(read, 'held').stalled, false);
    for (const client of [first, answered, later]) client.ws.terminate();
  });

  test('a reset ends the outage and drops the upgrades it holds', async (t) => {
    const service = await startService(t);
    for (const token of tokens) await control(service, '/control/tokens', { token, state: 'valid' });
    await control(service, '/control/audio/outage', { afterAudioMs: 0, unansweredMs: 60000 });
    const first = await openAudio(service);
    first.ws.send(pcm(16000, [{ ms: 20, kind: 'silence' }]));
    await waitFor(service, { for: 'outage', phase: 'down' });
    const held = new WebSocket(audioUrl(service, { token: 'held' }), { ca: service.ca });
    const events = [];
    for (const name of ['open', 'unexpected-response', 'close']) held.on(name, () => events.push(name));
    held.on('error', () => {});
    const ended = new Promise((resolve) => held.on('close', resolve));
    await waitFor(service, { for: 'requests', path: '/api/audio-stream', count: 2 });
    await control(service, '/control/reset', {});
    await ended;
    assert.deepEqual(events, ['close']);
    assert.equal((await control(service, '/control/state')).outage, null);
    await control(service, '/control/tokens', { token: 'later', state: 'valid' });
    (await openAudio(service, { token: 'later' })).ws.close();
  });

  test('timings must be known whole numbers of milliseconds up to two minutes', async (t) => {
    const service = await startService(t);
    const bodies = [{ afterAudioMs: -1 }, { unansweredMs: 1.5 }, { standStillMs: '100' }, { afterAudioMs: 120001 }, { unansweredMs: null }, { lossMs: 100 }];
    for (const body of bodies) {
      const err = await control(service, '/control/audio/outage', body).catch((e) => e);
      assert.equal(err.status, 400, JSON.stringify(body));
    }
    assert.equal((await control(service, '/control/state')).outage, null);
    assert.deepEqual((await control(service, '/control/audio/outage', {})).outage,
      { afterAudioMs: 1500, unansweredMs: 20000, standStillMs: 1500, phase: 'armed', unanswered: 0 });
  });
});
