// The main window in Chromium on the fake bridge with a faked clock: the
// audio-status machine and its timers, the shortcut guard, the snip
// watchdog, the order of sends and the transcript rule after a stop.
import { beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { pagePerTest } from './harness.mjs';

const LISTENED = ['audio-status', 'transcription-chunk', 'deepgram-interim', 'mic-transcription-chunk', 'mic-interim',
  'speech-final', 'utterance-end', 'speech-started', 'toggle-recording-ui', 'discard-session-ui', 'start-snip-ui',
  'snip-result', 'snip-ended'];
const SESSION_ENDED = 'Session ended unexpectedly - click Start to reconnect.';
const LOST = { status: 'error', message: 'Network connection lost - check your internet, then click Start to reconnect.' };
const REPLACED = { status: 'error', message: 'This session was replaced by a newer one on your account.' };
const STILL_CLOSING = 'The previous audio session is still closing - wait a moment and click Start again.';

describe('main window', () => {
  let pages;
  let page;
  let consoleLines;

  const suite = pagePerTest();

  // A fresh page per test, its clock paused once the window is ready.
  beforeEach(async () => {
    ({ pages, page, consoleLines } = suite);
    await page.evaluate(async () => (await import('/pagetests/fixtures/mountMainWindow.tsx')).mountMainWindow());
    await page.waitForFunction(() => document.querySelector('[data-testid=session-label]')?.textContent === 'READY');
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  });

  const deliver = (event, payload = null) => page.evaluate(([e, p]) => window.__transport.deliver(e, p), [event, payload]);
  const commands = () => page.evaluate(() => window.__commands());
  const debugLines = () => page.evaluate(() => window.__debugLines());
  // Renders follow an event by a task or two: wait for the text (null: no
  // such element), then compare, so a mismatch prints both.
  async function expectContent(selector, want) {
    const read = () => page.evaluate((sel) => document.querySelector(sel)?.textContent ?? null, selector);
    await page.waitForFunction(([sel, w]) => (document.querySelector(sel)?.textContent ?? null) === w, [selector, want])
      .catch(() => {});
    assert.equal(await read(), want);
  }
  const expectStrip = (want) => expectContent('[data-testid=transcript-strip]', want);
  const expectLabel = (want) => expectContent('[data-testid=session-label]', want);
  const waitForCommand = (name) => page.waitForFunction((n) => window.__commands().includes(n), name);
  // Promises settle between clock steps; a step only fires timers.
  const settle = () => page.evaluate(() => new Promise((done) => queueMicrotask(done)));

  const startCount = async (command) => (await commands()).filter((c) => c === command).length;
  async function startRecording(command = 'start_interview_deepgram') {
    const before = await startCount(command);
    await page.click('#record-btn');
    await page.waitForFunction(([c, n]) => window.__commands().filter((x) => x === c).length > n, [command, before]);
    await deliver('audio-status', { status: 'streaming' });
  }

  async function pickMode(label) {
    await page.click('#tour-mode-selector');
    await page.click(`[role=option]:has-text("${label}")`);
  }

  async function endSession() {
    await page.click('[aria-label="End interview"]');
    await page.click('text=Yes');
  }

  test('each event has one listener under the double mount, and none after unmount', async () => {
    const counts = () => page.evaluate((names) => names.map((n) => window.__transport.listenerCount(n)), LISTENED);
    assert.deepEqual(await counts(), LISTENED.map(() => 1));
    await page.evaluate(() => window.__unmount());
    await settle();
    assert.deepEqual(await counts(), LISTENED.map(() => 0));
  });

  test('status machine: starting, connecting with the 3 s slow flag, streaming, and a stop the back end made', async () => {
    await page.click('#record-btn');
    await waitForCommand('start_interview_deepgram');
    const start = await page.evaluate(() => window.__transport.calls.find((c) => c.cmd === 'start_interview_deepgram').args);
    assert.equal(start.extraKeyterms, '');
    assert.ok(start.authToken.length > 20, 'a verified access token');

    await deliver('audio-status', { status: 'starting' });
    await expectStrip('⏳ Starting...');
    await deliver('audio-status', { status: 'connecting', message: 'Connecting to audio service...' });
    await expectStrip('🔗 Connecting...');
    await page.clock.runFor(2999);
    await expectStrip('🔗 Connecting...');
    await page.clock.runFor(1);
    await expectStrip('⚠ Slow network...');
    await deliver('audio-status', { status: 'streaming' });
    await expectStrip('Listening...');
    assert.equal(await page.getAttribute('[data-testid=status-dot]', 'data-streaming'), 'true');
    // 3 s of connecting, then 62 s of streaming.
    await page.clock.runFor(62_000);
    await expectLabel('01:05');

    await deliver('transcription-chunk', 'Tell me about yourself. ');
    await expectStrip('Tell me about yourself. ');

    await deliver('audio-status', { status: 'stopped' });
    await expectStrip(SESSION_ENDED);
    const stops = (await commands()).filter((c) => c === 'stop_interview_deepgram' || c === 'end_snip_mode');
    assert.deepEqual(stops, ['stop_interview_deepgram', 'end_snip_mode']);
    await page.clock.runFor(1000);
    await expectLabel('ERR');
    await deliver('audio-status', { status: 'stopped' });
    await expectStrip(SESSION_ENDED);
    assert.ok((await debugLines()).includes('[audio-status] Ignoring stopped/idle - error still active'));
  });

  for (const { after: ms, shown } of [{ after: 300, shown: 'READY' }, { after: 700, shown: 'ERR' }]) {
    test(`an error ${ms} ms after the user's stop ends as ${shown}`, async () => {
      await startRecording();
      await endSession();
      await page.clock.runFor(ms);
      await deliver('audio-status', { status: 'error', message: 'Late failure' });
      await page.clock.runFor(1000);
      await expectLabel(shown);
      assert.equal((await commands()).filter((c) => c.startsWith('stop_')).length, 1, 'only the user stop');
    });
  }

  test('Alt+Space while not recording starts through the record button and focuses the typed-note field', async () => {
    await deliver('toggle-recording-ui');
    await waitForCommand('start_interview_deepgram');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'chat-input');
  });

  test('a record click within 500 ms of Alt+Space sends nothing; one after it sends', async () => {
    await startRecording();
    await deliver('transcription-chunk', 'What is your biggest strength? ');
    await deliver('toggle-recording-ui');
    await page.click('#record-btn');
    await page.clock.runFor(499);
    await page.click('#record-btn');
    await page.clock.runFor(1);
    await page.fill('#chat-input', 'And your biggest weakness?');
    await page.click('#record-btn');
    const lines = await debugLines();
    assert.equal(lines.filter((l) => l === '[DEBUG] handleToggleRecord BLOCKED by shortcutActiveRef').length, 2);
    assert.equal(lines.filter((l) => l.startsWith('[SEND] handleSendToAI called')).length, 2);
    assert.deepEqual(lines.filter((l) => l.startsWith('[SEND] #')),
      ['[SEND] #1 "What is your biggest strength?"', '[SEND] #2 "And your biggest weakness?"']);
  });

  test('snip mode: Alt+S only while recording, and the watchdog ends it after 60 s', async () => {
    await deliver('start-snip-ui');
    assert.ok(!(await commands()).includes('start_snip_mode'));
    await startRecording();
    await deliver('start-snip-ui');
    await waitForCommand('start_snip_mode');
    const warning = '[snip] No snip-ended after 60s - restoring opacity';
    await page.clock.runFor(59_999);
    assert.ok(!consoleLines.includes(warning));
    await page.clock.runFor(1);
    assert.equal(consoleLines.filter((l) => l === warning).length, 1);
    await page.clock.runFor(120_000);
    assert.equal(consoleLines.filter((l) => l === warning).length, 1, 'the watchdog ran once');
  });

  test('sends reach the service first in, first out, text and screenshot turns alike', async () => {
    await pages.control('/control/chat', { answers: [{ pieces: ['one'] }, { pieces: ['two'] }, { pieces: ['three'] }] });
    const before = (await pages.control('/control/state')).requests.filter((r) => r.path === '/api/chat').length;
    await startRecording();
    await deliver('transcription-chunk', 'First question about queues? ');
    await deliver('toggle-recording-ui');
    await deliver('snip-result', 'U05JUA==');
    await page.fill('#chat-input', 'read the code');
    await deliver('toggle-recording-ui');
    await page.fill('#chat-input', 'Third question about ordering?');
    await deliver('toggle-recording-ui');
    let chats = [];
    for (let step = 0; step < 200 && chats.length < 3; step++) {
      await page.clock.runFor(100);
      chats = (await pages.control('/control/state')).requests.filter((r) => r.path === '/api/chat').slice(before);
    }
    const lastUser = (request) => request.body.messages.at(-1).content;
    assert.equal(chats.length, 3);
    assert.match(lastUser(chats[0]), /^First question about queues\?/);
    const image = lastUser(chats[1]);
    assert.equal(image[0].type, 'image');
    assert.match(image.at(-1).text, /read the code/);
    assert.match(lastUser(chats[2]), /^Third question about ordering\?/);
  });

  test('transcripts that arrive after Stop do not reach the next session', async () => {
    await startRecording();
    await deliver('transcription-chunk', 'Words of the first session. ');
    await endSession();
    await deliver('transcription-chunk', 'Late words read while closing. ');
    await deliver('deepgram-interim', 'late interim');
    // The stopped session's final report comes after what it read while closing.
    await deliver('audio-status', { status: 'stopped' });
    await page.clock.runFor(1000);
    await startRecording();
    await expectStrip('Listening...');
    await deliver('transcription-chunk', 'Tell me about your testing habits. ');
    await deliver('toggle-recording-ui');
    const sends = (await debugLines()).filter((l) => l.startsWith('[SEND] #'));
    assert.deepEqual(sends, ['[SEND] #1 "Tell me about your testing habits."']);
  });

  test('a dual-audio session ended during an outage does not end the interview session started right after it', async () => {
    await pickMode('Velk Interview');
    await startRecording('start_velk_interview_deepgram');
    await endSession();
    await pickMode('Interview');
    await startRecording();
    // Both threads of the dual-audio session report the lost connection.
    await deliver('audio-status', LOST);
    await deliver('audio-status', LOST);
    await deliver('transcription-chunk', 'Tell me about yourself. ');
    await expectStrip('Tell me about yourself. ');
    await expectLabel('00:00');
  });

  test('a final report that never comes is given up after 25 s: the next session shows its words and its own end', async () => {
    await startRecording();
    await endSession();
    await startRecording();
    await deliver('transcription-chunk', 'Lost words. ');
    await page.clock.runFor(25_000);
    await deliver('transcription-chunk', 'Tell me about yourself. ');
    await expectStrip('Tell me about yourself. ');
    await deliver('audio-status', REPLACED);
    await expectStrip(REPLACED.message);
    await page.clock.runFor(1000);
    await expectLabel('ERR');
    assert.ok((await debugLines()).includes('[audio-status] No final report of a stopped session after 25 s - taking results again'));
  });

  test('a start refused while the last session closes keeps the analysis of that session', async () => {
    await pages.control('/control/chat', { answers: [{ pieces: ['Because of the mission.'] }, { pieces: ['## Score'] }] });
    const chats = async () => (await pages.control('/control/state')).requests.filter((r) => r.path === '/api/chat');
    const before = (await chats()).length;
    await pickMode('Velk Interview');
    await startRecording('start_velk_interview_deepgram');
    await deliver('transcription-chunk', 'Why do you want this job? ');
    await deliver('toggle-recording-ui');
    for (let step = 0; step < 100 && !(await page.isVisible('text=Because of the mission.')); step++) await page.clock.runFor(100);
    await deliver('mic-transcription-chunk', 'I admire the mission. ');
    await endSession();
    await page.waitForSelector('[data-analysis-card]');
    await page.evaluate((text) => { window.__answers.start_velk_interview_deepgram = new Error(text); }, STILL_CLOSING);
    await page.click('#record-btn');
    await expectStrip(`Could not start audio capture: ${STILL_CLOSING}`);
    await page.click('text=Generate Analysis');
    const analysisTurn = async () => (await chats()).slice(before).map((r) => r.body?.messages?.at(-1)?.content ?? '')
      .find((content) => typeof content === 'string' && content.startsWith('[DEEP INTERVIEW ANALYSIS'));
    let turn;
    for (let step = 0; step < 100 && !turn; step++) {
      await page.clock.runFor(100);
      turn = await analysisTurn();
    }
    assert.ok(turn, 'an analysis request');
    assert.match(turn, /^Q1: Why do you want this job\?$/m);
    assert.match(turn, /^R1 \(to Q1\): I admire the mission\.$/m);
  });

  test('a blocked pre-flight opens Settings, shows the diagnosis, and focus clears it', async () => {
    await page.evaluate(() => { window.__answers.check_audio_permissions = { mic: 'authorized', screen_recording: false }; });
    await page.click('#record-btn');
    await waitForCommand('open_privacy_settings');
    const open = await page.evaluate(() => window.__transport.calls.find((c) => c.cmd === 'open_privacy_settings').args);
    assert.deepEqual(open, { pane: 'sound' });
    await expectStrip('System audio capture needs a working output device - pick speakers or headphones in the Sound settings that just opened, then click Start again.');
    assert.equal(await page.textContent('[data-testid=session-ended-card] .font-semibold'), 'Action Needed');
    assert.ok(!(await commands()).includes('start_interview_deepgram'));
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await expectStrip(null);
  });
});
