// The settings panel and hands-free sending in the real app: the system
// prompt seeded from the configuration file, a PDF read through the panel's
// file input into the next question's request, a refused second file told
// in the page, the vocabulary as keyterms,
// spoken questions sent after the pause (also on UtteranceEnd alone), the
// echo of a sent question dropped, and the dual-audio previous answer.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { startDevService } from '../../devservice/server.mjs';
import { ROOT, startApp, waitFor } from './harness.mjs';
import { chatLog, lastUserText, recording, signIn } from './interview.mjs';
import { startPulse } from './pulse.mjs';

const EMAIL = 'settings@example.com';
const PASSWORD = 'a long enough password';
const SEEDED_PROMPT = 'You are coaching a platform engineer.';
const ARTEFACTS = join(ROOT, 'build/test-artifacts');

describe('settings and hands-free sending', () => {
  let service;
  let pulse;
  let app;
  let control, newChatRequests, waitForChat;
  let record, chooseMode, streaming, stopRecording;

  before(async () => {
    // The embedded front end talks to the stand-in's default address.
    service = await startDevService({ port: 8443, controlPort: 0, stateDir: mkdtempSync(join(tmpdir(), 'velkaro-svc-')) });
    ({ control, newChatRequests, waitForChat } = chatLog(service));
    pulse = await startPulse();
    const configHome = mkdtempSync(join(tmpdir(), 'velkaro-config-'));
    mkdirSync(join(configHome, 'velkaro'));
    writeFileSync(join(configHome, 'velkaro', 'system_prompt.txt'), `\n  ${SEEDED_PROMPT}\n`);
    app = await startApp({
      env: {
        ...pulse.env, XDG_CONFIG_HOME: configHome, XDG_DATA_HOME: mkdtempSync(join(tmpdir(), 'velkaro-data-')), DBUS_SESSION_BUS_ADDRESS: '',
        VELKARO_EXTRA_CA_FILE: service.caFile, VELKARO_API_HOST: `localhost:${service.port}`,
      },
    });
    await app.wd.useWindow('main');
    ({ record, chooseMode, streaming, stopRecording } = recording(app.wd, control));
    await signIn(app.wd, EMAIL, PASSWORD);
  });

  after(async () => {
    await app?.stop();
    pulse?.stop();
    await service?.close();
  });

  const systemText = (request) => request.body.systemPrompt ?? '';
  const field = (placeholder) => app.wd.findCss(`textarea[placeholder^='${placeholder}']`);
  const value = (element) => app.wd.execute('return arguments[0].value', [element]);

  test('the configuration file seeds the prompt; a PDF and the vocabulary are set through the panel', async () => {
    const { wd } = app;
    await wd.click(await wd.findXPath("//button[@aria-label='Settings & Context']"));
    const prompt = await wd.waitForXPath("//textarea[starts-with(@placeholder, 'Select a role above')]", 'the settings panel');
    await waitFor(async () => (await value(prompt)) === SEEDED_PROMPT, 'the seeded prompt');
    assert.equal(await wd.execute("return localStorage.getItem('ai-system-prompt')"), SEEDED_PROMPT);

    // Upper-case extension: still read as a PDF.
    const pdf = join(mkdtempSync(join(tmpdir(), 'velkaro-cv-')), 'CV.PDF');
    copyFileSync(join(ROOT, 'webapp/src/documents/fixtures/text.pdf'), pdf);
    await wd.type(await wd.findCss("input[type=file]"), pdf);
    await wd.waitForXPath("//*[@data-tip='39 chars'][contains(., 'CV.PDF')]", 'the context file chip');
    const stored = JSON.parse(await wd.execute("return localStorage.getItem('ai-context-files')"));
    assert.deepEqual(stored, [{ name: 'CV.PDF', content: 'Jane Doe\nSenior Engineer\n\nPage two text' }]);

    // A second file is refused in the page itself (a browser dialog would be
    // a window of its own, outside capture exclusion), and the notice goes
    // when dismissed.
    await wd.type(await wd.findCss("input[type=file]"), pdf);
    const notice = await wd.waitForXPath("//*[@data-testid='upload-notice'][contains(., 'Maximum 1 context files allowed.')]", 'the in-page notice');
    await wd.execute("arguments[0].scrollIntoView({ block: 'center' })", [notice]);
    // Painted after the scroll.
    await wd.executeAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(done));');
    mkdirSync(ARTEFACTS, { recursive: true });
    writeFileSync(join(ARTEFACTS, 'settings-upload-notice.png'), Buffer.from(await wd.screenshot(), 'base64'));
    assert.equal(await wd.execute('return document.querySelectorAll("[title]").length'), 0, 'no native tooltips');
    await wd.click(await wd.findXPath("//*[@data-testid='upload-notice']//button[@aria-label='Dismiss']"));
    await waitFor(async () => (await wd.execute('return document.querySelectorAll("[data-testid=upload-notice]").length')) === 0,
      'the notice dismissed');

    await wd.type(await field('e.g. MyCompanyName'), 'Kubernetes, Terraform');
    assert.equal(await wd.execute("return localStorage.getItem('deepgram-vocabulary-custom')"), 'Kubernetes, Terraform');
    await wd.execute("document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))");
  });

  test('hands-free: a spoken question goes out once after the pause, with the context and the keyterms', async () => {
    await control('/control/utterances', { utterances: ['Tell me about your experience with Kubernetes?'], path: '/api/audio-stream' });
    await chooseMode('Hands-Free');
    await newChatRequests();
    const connection = await streaming();
    assert.ok(connection.query.keyterms.some((t) => t.trim() === 'Kubernetes') && connection.query.keyterms.some((t) => t.trim() === 'Terraform'),
      JSON.stringify(connection.query.keyterms));
    await pulse.speak('Tell me about your experience with Kubernetes.');
    const [request, ...more] = await waitForChat('the automatic send');
    assert.deepEqual(more, []);
    assert.match(lastUserText(request), /Tell me about your experience with Kubernetes\?/);
    assert.match(systemText(request), new RegExp(SEEDED_PROMPT));
    assert.match(systemText(request), /Jane Doe\nSenior Engineer/);
    await delay(6000);
    assert.deepEqual(await newChatRequests(), [], 'sent once');
    assert.match(app.stderr(), /\[ui\] \[HANDS-FREE\] speech_final → \d+ms buffer/);
    assert.match(app.stderr(), /\[ui\] \[HANDS-FREE\] Buffer expired → auto-send/);
  });

  test('hands-free: the echo of the sent question within the gate is not sent; an UtteranceEnd-only question is', async () => {
    await control('/control/utterances', {
      utterances: [
        { transcript: 'What would you change in that setup?', speechFinal: false },
        'in that setup?',
      ],
      path: '/api/audio-stream',
    });
    await stopRecording();
    await newChatRequests();
    await streaming();
    await pulse.speak('What would you change in that setup?');
    const [request] = await waitForChat('the UtteranceEnd-only send');
    assert.match(lastUserText(request), /What would you change in that setup\?/);
    // The tail of the question arrives once more right after the send
    // (short, so it lands inside the gate also on a slow machine): dropped.
    await pulse.speak('Setup.');
    await delay(6000);
    assert.deepEqual((await newChatRequests()).map(lastUserText), [],
      app.stderr().split('\n').filter((l) => /\[ui\] \[(SEND|DEDUP|HANDS-FREE)\]/.test(l)).join('\n'));
    assert.match(app.stderr(), /\[ui\] \[HANDS-FREE\] UtteranceEnd buffer expired → auto-send/);
    assert.match(app.stderr(), /\[ui\] \[DEDUP\] Suppressed (residual|matching) chunk/);
    await stopRecording();
  });

  test('dual-audio: the second question carries what the candidate said to the first', async () => {
    await control('/control/utterances', { utterances: ['Tell me about yourself please.', 'Why do you want this job?'], path: '/api/audio-stream' });
    await control('/control/utterances', { utterances: ['I build data platforms on Kubernetes'], path: '/api/mic-stream' });
    await chooseMode('Velk Interview');
    await newChatRequests();
    await streaming();
    await pulse.speak('Tell me about yourself please.');
    await waitFor(async () => (await app.wd.execute("return document.body.innerText")).includes('Tell me about yourself please.'), 'the first question in the transcript', 30000);
    await record();
    const [first] = await waitForChat('the first dual-audio send');
    assert.doesNotMatch(lastUserText(first), /candidate's answer to the previous question/);
    await pulse.speak('I build data platforms on Kubernetes.', 'mic');
    // The microphone transcript shows as its word count.
    await app.wd.waitForXPath("//*[@data-testid='mic-word-count'][normalize-space()='(6w)']", 'the candidate in the transcript');
    await delay(3500);
    await pulse.speak('Why do you want this job?');
    await waitFor(async () => (await app.wd.execute("return document.body.innerText")).includes('Why do you want this job?'), 'the second question', 30000);
    await record();
    const [second] = await waitForChat('the second dual-audio send');
    assert.match(lastUserText(second), /\[candidate's answer to the previous question: I build data platforms on Kubernetes\]\nInterviewer's question: Why do you want this job\?/);
    await stopRecording();
  });
});
