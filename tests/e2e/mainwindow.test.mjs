// The main window end to end in the real app: sign in, start a session,
// speech played into PulseAudio reaches the transcript strip, the record
// button and Alt+Space send the question with the user's context, and the
// streamed answer ends as rendered Markdown. Then the two ways a session
// ends from the service's side: an idle close and a refused start (in both
// layouts of the strip), and a start stopped while its token check is held.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { startDevService } from '../../devservice/server.mjs';
import { ROOT, fakeDesktopTools, startApp, waitFor } from './harness.mjs';
import { button, recording, signIn } from './interview.mjs';
import { startPulse } from './pulse.mjs';

const run = promisify(execFile);
const EMAIL = 'interview@example.com';
const PASSWORD = 'a long enough password';
const QUESTION = 'Tell me about a project you are proud of?';
const FOLLOW_UP = 'How did you measure its success?';
const CONTEXT = {
  'ai-system-prompt': 'You are my interview coach.',
  'ai-job-description': 'Senior backend engineer',
  'ai-context-files': JSON.stringify([{ name: 'resume.txt', content: 'Ten years of Go.' }]),
};
// What the system message is built from the stored context above.
const SYSTEM_MESSAGE = 'You are my interview coach.\n\n[JOB DESCRIPTION]\nSenior backend engineer\n\n[RESUME: resume.txt]\nTen years of Go.';
const ANSWER = ['## Approach\n\nSee [the docs](https://example.com/docs).\n\n', '- measure ', 'first\n- then ', 'cut\n\n', '```js\nconst', ' answer = 42;\n```\n'];
const ARTEFACTS = join(ROOT, 'build/test-artifacts');

describe('main window in the real app', () => {
  let service;
  let pulse;
  let app;
  let wd;
  let tools;

  before(async () => {
    // The embedded front end talks to the stand-in's default address.
    service = await startDevService({ port: 8443, controlPort: 0, stateDir: mkdtempSync(join(tmpdir(), 'velkaro-svc-')) });
    pulse = await startPulse();
    tools = fakeDesktopTools();
    app = await startApp({
      env: {
        ...pulse.env, PATH: `${tools.dir}:${process.env.PATH}`, VELKARO_EXTRA_CA_FILE: service.caFile, XDG_DATA_HOME: mkdtempSync(join(tmpdir(), 'velkaro-data-')),
        DBUS_SESSION_BUS_ADDRESS: '',
      },
    });
    wd = app.wd;
    await wd.useWindow('main');
    await wd.execute('for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);', [CONTEXT]);
    await signIn(wd, EMAIL, PASSWORD);
    await wd.waitForXPath("//*[@data-testid='session-label' and normalize-space()='READY']", 'the main window');
    // Observes the statuses the page receives, beside the window's own listeners.
    await wd.execute(`window.__statuses = [];
      window.__VELKARO__.listen('audio-status', (e) => window.__statuses.push(e.payload.status));`);
  });

  after(async () => {
    await app?.stop();
    pulse?.stop();
    await service?.close();
  });

  const control = async (path, body) => {
    const res = await fetch(`${service.controlUrl}${path}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return res.json();
  };
  const text = (selector) => wd.execute('return document.querySelector(arguments[0])?.textContent ?? null', [selector]);
  const waitText = (selector, wanted, what, timeoutMs = 30000) =>
    waitFor(async () => wanted.test(await text(selector) ?? ''), what, timeoutMs);
  const statuses = () => wd.execute('return window.__statuses');
  const chatRequests = async () => (await control('/control/state')).requests.filter((r) => r.path === '/api/chat' && r.method === 'POST');
  const LAST_ANSWER = "[...document.querySelectorAll('[data-msg-role=assistant] .ai-markdown')].at(-1)";

  test('start, transcript, send by button and Alt+Space, streamed Markdown answer, stop', async () => {
    await control('/control/utterances', { utterances: [QUESTION, FOLLOW_UP] });
    // Held upgrade: the window shows "connecting" long enough to call it slow.
    await control('/control/audio/accept-delay', { ms: 4000 });
    await wd.click(await wd.findCss('#record-btn'));
    await waitText('[data-testid=transcript-strip]', /^🔗 Connecting\.\.\.$/, 'the connecting placeholder');
    await waitText('[data-testid=transcript-strip]', /^⚠ Slow network\.\.\.$/, 'the slow flag');
    await waitText('[data-testid=transcript-strip]', /^Listening\.\.\.$/, 'streaming');
    await control('/control/audio/accept-delay', { ms: 0 });
    assert.deepEqual((await statuses()).slice(0, 3), ['starting', 'connecting', 'streaming']);

    await pulse.speak('Tell me about a project you are proud of.');
    await waitText('[data-testid=transcript-strip]', /Tell me about a project you are proud of\?/, 'the spoken question', 60000);
    await control('/control/chat', { answers: [{ pieces: ANSWER, pieceGapMs: 400 }, { pieces: ['Second answer.'] }] });
    await wd.click(await wd.findCss('#record-btn'));

    const [request] = await waitFor(async () => { const r = await chatRequests(); return r.length === 1 && r; }, 'the chat request');
    assert.equal(request.body.systemPrompt, SYSTEM_MESSAGE);
    assert.equal(request.body.messages.at(-1).role, 'user');
    assert.match(request.body.messages.at(-1).content, new RegExp(`^${QUESTION.replace('?', '\\?')}`));
    // Piece by piece: a part of the answer shows before the rest has come.
    const partial = await waitFor(async () => {
      const shown = await wd.execute(`return ${LAST_ANSWER}?.textContent ?? null`);
      return shown && shown.includes('measure') && !shown.includes('answer = 42') && shown;
    }, 'a partly streamed answer');
    assert.ok(partial);
    await waitFor(() => wd.execute(`const row = ${LAST_ANSWER};
      return row && row.querySelector('h2')?.textContent === 'Approach' && row.querySelectorAll('li').length === 2
        && /answer = 42/.test(row.querySelector('pre code')?.textContent ?? '');`), 'the rendered Markdown');
    // A link in an answer opens in the browser; the web view stays on the app.
    await wd.click(await wd.findCss('[data-msg-role=assistant] .ai-markdown a'));
    await waitFor(() => tools.calls('xdg-open').includes('https://example.com/docs'), 'the opener');
    assert.equal(await wd.url(), 'app://localhost/index.html');
    mkdirSync(ARTEFACTS, { recursive: true });
    writeFileSync(join(ARTEFACTS, 'main-window-answer.png'), Buffer.from(await wd.screenshot(), 'base64'));

    await pulse.speak('How did you measure its success?');
    await waitText('[data-testid=transcript-strip]', /How did you measure its success\?/, 'the follow-up', 60000);
    await run('xdotool', ['key', 'alt+space'], { env: { ...process.env, DISPLAY: app.display } });
    const second = await waitFor(async () => { const r = await chatRequests(); return r.length === 2 && r[1]; }, 'the Alt+Space send');
    assert.match(second.body.messages.at(-1).content, /^How did you measure its success\?/);

    await wd.click(await wd.findXPath("//button[@aria-label='End interview']"));
    await wd.click(await wd.findXPath(button('Yes')));
    await waitFor(async () => (await statuses()).includes('stopped'), 'stopped', 30000);
    await waitText('[data-testid=session-label]', /^READY$/, 'idle again');
    assert.equal((await statuses()).filter((s) => s === 'stopped').length, 1);
  });

  test('an idle close from the service shows the session-ended card', async () => {
    await wd.execute('window.__statuses.length = 0');
    await wd.click(await wd.findCss('#record-btn'));
    await waitFor(async () => (await statuses()).includes('streaming'), 'streaming', 30000);
    await control('/control/audio/close', { code: 4003, reason: 'Session idle' });
    await waitText('[data-testid=session-ended-card]', /Session Ended.*Session closed due to inactivity\. Click Start to reconnect\./,
      'the card');
    assert.equal(await text('[data-testid=session-label]'), 'ERR');
  });

  test('a start the audio endpoint refuses with 401 shows the expiry text', async () => {
    await control('/control/audio/refuse', { status: 401 });
    await wd.execute('window.__statuses.length = 0');
    await wd.click(await wd.findCss('#record-btn'));
    await waitText('[data-testid=transcript-strip]', /^Your sign-in has expired - please sign in again\.$/, 'the refusal text');
    assert.deepEqual(await statuses(), ['starting', 'connecting', 'error']);
  });

  test('in dual-audio mode the refusal shows its text in the strip, and nothing says it listens', async () => {
    const { chooseMode, record } = recording(wd, control);
    await chooseMode('Velk Interview');
    await wd.execute('window.__statuses.length = 0');
    await record();
    // The same text is still shown from the refusal before until this start begins.
    await waitFor(async () => (await statuses()).includes('error'), 'the refusal');
    await waitText('[data-testid=transcript-strip]', /^Your sign-in has expired - please sign in again\.$/, 'the refusal text');
    assert.equal(await wd.execute("return document.querySelector('[data-testid=mic-live-dot]')"), null);
    assert.equal(await text('[data-testid=session-label]'), 'ERR');
    mkdirSync(ARTEFACTS, { recursive: true });
    writeFileSync(join(ARTEFACTS, 'main-window-dual-audio-refused.png'), Buffer.from(await wd.screenshot(), 'base64'));
    await control('/control/audio/refuse', { status: null });
  });

  // Started while the token check is held, ended with End -> Yes: once the
  // check answers, no session of that start reaches the service, and the
  // next Start streams.
  for (const { mode, paths } of [
    { mode: 'Interview', paths: ['/api/audio-stream'] },
    { mode: 'Velk Interview', paths: ['/api/audio-stream', '/api/mic-stream'] },
  ]) {
    test(`${mode}: a start stopped during the token check starts nothing`, async () => {
      const { chooseMode, record, stopRecording } = recording(wd, control);
      await chooseMode(mode);
      const state = () => control('/control/state');
      const credits = async () => (await state()).requests.filter((r) => r.path === '/api/credits');
      const { audio: { length: before } } = await state();
      const asked = (await credits()).length;
      await control('/control/credits', { answers: [{ delayMs: 3000 }] });
      await record();
      await waitFor(async () => (await credits()).length > asked, 'the held token check');
      await stopRecording();
      await waitFor(async () => (await credits())[asked].status !== null, 'the token check answered', 30000);
      await waitText('[data-testid=session-label]', /^READY$/, 'idle');

      await wd.execute('window.__statuses.length = 0');
      await record();
      await waitFor(async () => (await statuses()).includes('streaming'), 'the next start streaming', 30000);
      const opened = await waitFor(async () => {
        const since = (await state()).audio.slice(before);
        return since.length >= paths.length && since;
      }, 'the next session\'s connections');
      assert.deepEqual(opened.map((c) => c.path).sort(), paths, 'only the next start connected');
      assert.ok(opened.every((c) => !c.closed));
      await stopRecording();
    });
  }
});
