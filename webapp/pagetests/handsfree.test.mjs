// Hands-free sending in the main window, in Chromium on the fake bridge with
// a faked clock: every pause is measured in exact milliseconds, from the
// end-of-speech events to the send the window makes.
import { beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { pagePerTest } from './harness.mjs';

describe('hands-free sending', () => {
  let page;

  const suite = pagePerTest();

  beforeEach(async () => {
    ({ page } = suite);
    await page.evaluate(async () => {
      localStorage.removeItem('hands-free-buffer');
      localStorage.setItem('transcriber-mode', 'hands-free');
      await (await import('/pagetests/fixtures/mountMainWindow.tsx')).mountMainWindow();
    });
    // The first mount compiles the window's modules: slow on a busy machine.
    await page.waitForFunction(() => document.querySelector('[data-testid=session-label]')?.textContent === 'READY', null, { timeout: 120_000 });
    await page.click('#record-btn');
    await page.waitForFunction(() => window.__commands().includes('start_interview_deepgram'));
    await deliver('audio-status', { status: 'streaming' });
    // From here on time moves only when a test moves it.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  });

  const deliver = (event, payload = null) => page.evaluate(([e, p]) => window.__transport.deliver(e, p), [event, payload]);
  const debugLines = () => page.evaluate(() => window.__debugLines());
  const sends = async () => (await debugLines()).filter((line) => line.startsWith('[SEND] #'));
  const wait = (ms) => page.clock.runFor(ms);
  async function say(text, { confidence = 0.8, speaker = 0, speechFinal = true } = {}) {
    await deliver('speech-started');
    await deliver('transcription-chunk', `${text} `);
    if (speechFinal) await deliver('speech-final', { confidence, speaker });
    await deliver('utterance-end');
  }

  test('a question is sent once, after the pause its words call for', async () => {
    await say('Tell me about your experience with distributed systems?', { confidence: 0.95 });
    await wait(699);
    assert.deepEqual(await sends(), []);
    await wait(1);
    assert.deepEqual(await sends(), ['[SEND] #1 "Tell me about your experience with distributed systems?"']);
    await wait(10_000);
    assert.equal((await sends()).length, 1);
    assert.ok((await debugLines()).includes(
      '[HANDS-FREE] speech_final → 700ms buffer (conf=0.95, spkr=0) [question fast-track, high-conf boost (0.95)]'));
  });

  test('an unfinished thought waits longer, and the speaker going on cancels the send', async () => {
    await say('so what I wanted to ask is um');
    await wait(4499);
    assert.deepEqual(await sends(), []);
    await deliver('speech-started');
    await wait(10_000);
    assert.deepEqual(await sends(), []);
    await deliver('transcription-chunk', 'how did you scale it? ');
    await deliver('utterance-end');
    await wait(1500);
    assert.deepEqual(await sends(), ['[SEND] #1 "so what I wanted to ask is how did you scale it?"']);
  });

  test('utterances that end with UtteranceEnd alone are sent after the stored base pause', async () => {
    await page.evaluate(() => localStorage.setItem('hands-free-buffer', '3000'));
    await say('What is your greatest strength?', { speechFinal: false });
    await wait(2999);
    assert.deepEqual(await sends(), []);
    await wait(1);
    assert.equal((await sends()).length, 1);
    assert.ok((await debugLines()).includes('[HANDS-FREE] UtteranceEnd fallback → 3000ms buffer'));
  });

  test('the echo of the sent question is not taken, a new question is', async () => {
    await say('Tell me about yourself please.');
    await wait(1500);
    assert.equal((await sends()).length, 1);
    await deliver('transcription-chunk', 'yourself please. ');
    await wait(2000);
    await deliver('transcription-chunk', 'Tell me about yourself please ');
    await deliver('transcription-chunk', 'What about testing in production? ');
    await deliver('utterance-end');
    await wait(1500);
    assert.deepEqual((await sends()).slice(1), ['[SEND] #2 "What about testing in production?"']);
    assert.deepEqual((await debugLines()).filter((l) => l.startsWith('[DEDUP]')), [
      '[DEDUP] Suppressed residual chunk (blanket 1.5s window)',
      '[DEDUP] Suppressed matching chunk (3s window)',
    ]);
  });

  test('nothing is sent when recording stopped before the pause ended', async () => {
    await say('Walk me through your last project.');
    await wait(500);
    await page.click('[aria-label="End interview"]');
    await page.click('text=Yes');
    await wait(10_000);
    assert.deepEqual(await sends(), []);
  });

  test('snip mode holds the send, and its end sends what was said', async () => {
    await say('Describe the architecture shown here.');
    await wait(500);
    await page.click('[aria-label="Snip"]');
    await page.waitForFunction(() => window.__commands().includes('start_snip_mode'));
    await wait(10_000);
    assert.deepEqual(await sends(), []);
    await deliver('snip-ended');
    await wait(1500);
    assert.equal((await sends()).length, 1);
  });
});
