// Hands-free timers in Chromium: events from the stand-in bridge, the
// page's clock faked, so every pause is measured in exact milliseconds.
import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startSourcePages } from './harness.mjs';

describe('hands-free sending', () => {
  let pages;

  before(async () => {
    pages = await startSourcePages();
  });
  after(() => pages?.close());

  beforeEach(async () => {
    await pages.page.clock.install({ time: 1_000_000 });
    await pages.page.goto(pages.url);
    await pages.page.evaluate(async () => {
      localStorage.clear();
      const { mountProbe } = await import('/pagetests/fixtures/handsFreeProbe.tsx');
      mountProbe({ mode: 'hands-free', isRecording: true, snipActive: false });
    });
    // From here on time moves only when a test moves it.
    await pages.page.clock.pauseAt(2_000_000);
  });

  const probe = () => pages.page.evaluate(() => ({ sends: window.__probe.sends, logs: window.__probe.logs, transcript: window.__probe.transcript }));
  const update = (patch) => pages.page.evaluate((p) => window.__probe.update(p), patch);
  const sends = async () => (await probe()).sends;
  const wait = (ms) => pages.page.clock.runFor(ms);
  const say = async (text, { confidence = 0.8, speaker = 0, speechFinal = true } = {}) => {
    await pages.deliver('speech-started', null);
    await pages.deliver('transcription-chunk', `${text} `);
    if (speechFinal) await pages.deliver('speech-final', { confidence, speaker });
    await pages.deliver('utterance-end', null);
  };

  test('a question is sent once, after the pause its words call for', async () => {
    await say('Tell me about your experience with distributed systems?', { confidence: 0.95 });
    await wait(699);
    assert.equal(await sends(), 0);
    await wait(1);
    assert.equal(await sends(), 1);
    await wait(10_000);
    const { sends: count, logs, transcript } = await probe();
    assert.equal(count, 1);
    assert.equal(transcript, 'Tell me about your experience with distributed systems? ');
    assert.deepEqual(logs, [
      '[HANDS-FREE] speech_final → 700ms buffer (conf=0.95, spkr=0) [question fast-track, high-conf boost (0.95)]',
      '[HANDS-FREE] Buffer expired → auto-send',
    ]);
  });

  test('an unfinished thought waits longer, and the speaker going on cancels the send', async () => {
    await say('so what I wanted to ask is um');
    await wait(4499);
    assert.equal(await sends(), 0);
    await pages.deliver('speech-started', null);
    await wait(10_000);
    assert.equal(await sends(), 0);
    await pages.deliver('transcription-chunk', 'how did you scale it? ');
    await pages.deliver('utterance-end', null);
    await wait(1500);
    assert.equal(await sends(), 1);
  });

  test('utterances that end with UtteranceEnd alone are sent after the stored base pause', async () => {
    await pages.page.evaluate(() => localStorage.setItem('hands-free-buffer', '3000'));
    await say('What is your greatest strength?', { speechFinal: false });
    await wait(2999);
    assert.equal(await sends(), 0);
    await wait(1);
    assert.equal(await sends(), 1);
    assert.ok((await probe()).logs.includes('[HANDS-FREE] UtteranceEnd fallback → 3000ms buffer'));
  });

  test('the echo of the sent question is not taken, a new question is', async () => {
    await say('Tell me about yourself please.');
    await wait(1500);
    assert.equal(await sends(), 1);
    await pages.deliver('transcription-chunk', 'yourself please. ');
    await wait(2000);
    await pages.deliver('transcription-chunk', 'Tell me about yourself please ');
    await pages.deliver('transcription-chunk', 'What about testing? ');
    await pages.deliver('utterance-end', null);
    await wait(1500);
    const { sends: count, logs, transcript } = await probe();
    assert.equal(count, 2);
    assert.equal(transcript, 'What about testing? ');
    assert.deepEqual(logs.filter((l) => l.startsWith('[DEDUP]')), [
      '[DEDUP] Suppressed residual chunk (blanket 1.5s window)',
      '[DEDUP] Suppressed matching chunk (3s window)',
    ]);
  });

  for (const [name, patch] of [['recording stopped', { isRecording: false }], ['snip mode started', { snipActive: true }], ['the mode changed', { mode: 'interview' }]]) {
    test(`nothing is sent when ${name} before the pause ended`, async () => {
      await say('Walk me through your last project.');
      await wait(500);
      await update(patch);
      await wait(10_000);
      assert.equal(await sends(), 0);
    });
  }

  test('the end of snip mode sends what was said meanwhile', async () => {
    await update({ snipActive: true });
    await say('Describe the architecture shown here.');
    await wait(10_000);
    assert.equal(await sends(), 0);
    await update({ snipActive: false });
    await wait(1500);
    assert.equal(await sends(), 1);
  });
});
