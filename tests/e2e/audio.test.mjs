// Live transcription end to end: speech played into a PulseAudio null sink
// is captured by the real app, streamed to the stand-in service, and the
// transcripts come back to the page as events.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDevService } from '../../devservice/server.mjs';
import { startAudioApp, waitFor } from './harness.mjs';
import { startPulse } from './pulse.mjs';

const EVENTS = ['audio-status', 'transcription-chunk', 'deepgram-interim', 'speech-final', 'speech-started',
  'utterance-end', 'mic-transcription-chunk', 'mic-interim'];
const TOKEN = 'e2e-audio-token';

describe('audio sessions', () => {
  let service;
  let pulse;
  let app;

  before(async () => {
    service = await startDevService({ port: 0, controlPort: 0, stateDir: mkdtempSync(join(tmpdir(), 'velkaro-svc-')) });
    await control('/control/tokens', { token: TOKEN, state: 'valid' });
    pulse = await startPulse();
    app = await startAudioApp(service, pulse, EVENTS);
  });

  after(async () => {
    await app?.stop();
    pulse?.stop();
    await service?.close();
  });

  async function control(path, body) {
    const res = await fetch(`${service.controlUrl}${path}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return res.json();
  }
  const events = () => app.wd.execute('return window.__events');
  const statuses = async () => (await events()).filter(([n]) => n === 'audio-status').map(([, p]) => p.status);
  const waitForEvent = (name, what = name) => waitFor(async () => (await events()).find(([n]) => n === name), what, 60000);
  const clearEvents = () => app.wd.execute('window.__events.length = 0');

  test('system audio reaches the service as 16 kHz mono linear16 and transcripts come back', async () => {
    await clearEvents();
    const started = await app.wd.invoke('start_interview_deepgram', { authToken: TOKEN, extraKeyterms: 'Kubernetes' });
    assert.deepEqual(started, { ok: true, value: null });
    await waitFor(async () => (await statuses()).includes('streaming'), 'streaming', 30000);
    assert.deepEqual((await statuses()).slice(0, 3), ['starting', 'connecting', 'streaming']);

    await pulse.speak('Tell me about a project you are proud of.');
    for (const name of ['speech-started', 'deepgram-interim', 'transcription-chunk', 'speech-final', 'utterance-end']) {
      await waitForEvent(name);
    }
    const chunk = (await events()).find(([n]) => n === 'transcription-chunk')[1];
    assert.match(chunk, / $/);

    assert.deepEqual(await app.wd.invoke('stop_interview_deepgram', {}), { ok: true, value: null });
    await waitFor(async () => (await statuses()).includes('stopped'), 'stopped', 30000);
    const state = await control('/control/state');
    const connection = state.audio.filter((c) => c.path === '/api/audio-stream').at(-1);
    assert.equal(connection.query.encoding, 'linear16');
    assert.equal(connection.query.sample_rate, '16000');
    assert.equal(connection.query.channels, '1');
    assert.ok(connection.pcmBytes > 16000, `${connection.pcmBytes} bytes of audio`);
    assert.ok(connection.textMessages.some((m) => m.includes('"CloseStream"')));
    assert.deepEqual(connection.clientClose, { code: 1000, reason: 'user stopped' });
    assert.equal((await statuses()).filter((s) => s === 'stopped').length, 1);
  });

  test('a dropped connection reconnects with the newest token and the transcript goes on', async () => {
    await clearEvents();
    const fresh = 'e2e-audio-token-2';
    await control('/control/tokens', { token: fresh, state: 'valid' });
    assert.equal((await app.wd.invoke('start_interview_deepgram', { authToken: TOKEN, extraKeyterms: '' })).ok, true);
    await waitFor(async () => (await statuses()).includes('streaming'), 'streaming', 30000);
    assert.deepEqual(await app.wd.invoke('set_audio_token', { token: fresh }), { ok: true, value: null });
    const before = (await control('/control/state')).audio.length;
    await control('/control/audio/drop', { path: '/api/audio-stream' });
    const reconnected = await waitFor(async () => (await control('/control/state')).audio.slice(before)
      .find((c) => c.path === '/api/audio-stream'), 'a new connection', 60000);
    assert.equal(reconnected.query.token, fresh);
    await clearEvents();
    await pulse.speak('What would you do differently next time?');
    await waitForEvent('transcription-chunk', 'a transcript after the reconnection');
    assert.equal((await app.wd.invoke('stop_interview_deepgram', {})).ok, true);
    await waitFor(async () => (await statuses()).includes('stopped'), 'stopped', 30000);
  });

  test('the dual-audio session streams the microphone on its own socket', async () => {
    await clearEvents();
    const started = await app.wd.invoke('start_velk_interview_deepgram', { authToken: TOKEN, extraKeyterms: '' });
    assert.deepEqual(started, { ok: true, value: null });
    await waitFor(async () => (await statuses()).includes('streaming'), 'streaming', 30000);
    await waitFor(async () => (await control('/control/state')).audio.some((c) => c.path === '/api/mic-stream' && !c.clientClose),
      'the microphone socket');
    await pulse.speak('I led the migration of our billing system.', 'mic');
    await waitForEvent('mic-transcription-chunk');

    assert.deepEqual(await app.wd.invoke('stop_velk_interview_deepgram', {}), { ok: true, value: null });
    await waitFor(async () => (await statuses()).includes('stopped'), 'stopped', 30000);
    const state = await control('/control/state');
    for (const path of ['/api/audio-stream', '/api/mic-stream']) {
      const connection = state.audio.filter((c) => c.path === path).at(-1);
      await waitFor(async () => (await control('/control/state')).audio.filter((c) => c.path === path).at(-1).clientClose,
        `${path} closed`);
      assert.ok(connection, path);
    }
  });
});
