// A 20 s Wi-Fi drop in the middle of an interview, through a link that
// behaves like a real one: small TCP buffers, so a connection takes only tens
// of kilobytes before the sender has to wait, and the stand-in's scripted
// outage (reading stops, new connections go unanswered, then each fresh one
// stands still for its first moments). On loopback with the usual buffers a
// fresh connection takes any backlog at once and this never shows.
//
// Each mode runs twice: on the plain loopback and on one shaped to a slow
// link (tethering, a train) from the moment the network goes down, which
// drains the backlog little faster than the audio itself arrives.
//
// The buffers and the shaping are per network namespace: the file runs
// itself again in a namespace of its own, with the app, the stand-in, the
// driver and Xvfb.
// There the stand-in also takes the front end's default address, so the
// main window can sign in and run sessions from its own buttons.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { startDevService } from '../../devservice/server.mjs';
import { control as serviceControl } from '../../devservice/test/helpers.mjs';
import { startAudioApp, waitFor } from './harness.mjs';
import { recording, signIn } from './interview.mjs';
import { startPulse } from './pulse.mjs';

// Set for the inner run to the network namespace it was started from.
const OUTER_NAMESPACE = 'VELKARO_E2E_OUTER_NETNS';
const namespace = () => readlinkSync('/proc/self/ns/net');
// min, default and max bytes of a socket's buffers: tens of kilobytes.
const SMALL_BUFFERS = { tcp_rmem: '4096 8192 16384', tcp_wmem: '4096 8192 16384' };

const NOTICE = 'Network issue - reconnecting...';
const LOST = 'Network connection lost - check your internet, then click Start to reconnect.';
const TOKEN = 'e2e-outage-token';
const ENDED = 'Session ended unexpectedly - click Start to reconnect.';
const INTERVIEW_STREAMING = 'Capturing system audio...';
const QUESTION = 'Tell me about your last project.';
// An outage long enough for a reconnection attempt begun during it to give
// up: the app gives each connection CONNECT_LIMIT_MS to be answered.
const LATE_OUTAGE_MS = 30000;
const CONNECT_LIMIT_MS = 10000;

// `tc` arguments after the device; none: the loopback as it is.
const LINKS = [
  { name: 'unshaped' },
  { name: '600 kbit/s', shape: ['root', 'tbf', 'rate', '600kbit', 'burst', '32kb', 'latency', '2s'] },
];
const tc = (...args) => promisify(execFile)('tc', ['qdisc', ...args]);

const MODES = [
  {
    name: 'system audio', start: 'start_interview_deepgram', stop: 'stop_interview_deepgram',
    streams: [{ path: '/api/audio-stream', sink: 'speakers', event: 'transcription-chunk' }],
  },
  {
    name: 'dual audio', start: 'start_velk_interview_deepgram', stop: 'stop_velk_interview_deepgram',
    streams: [
      { path: '/api/audio-stream', sink: 'speakers', event: 'transcription-chunk' },
      { path: '/api/mic-stream', sink: 'mic', event: 'mic-transcription-chunk' },
    ],
  },
];

if (process.env[OUTER_NAMESPACE] === undefined) {
  test('a network outage on a slow link, in a network namespace of its own', async (t) => {
    const probe = spawnSync('unshare', ['-n', 'true'], { encoding: 'utf8' });
    if (probe.error || probe.status !== 0) {
      t.skip(`no network namespace can be made here (unshare -n: ${probe.error?.message ?? probe.stderr.trim()})`);
      return;
    }
    // Without the runner's context the inner run reports as text, not to this runner.
    const { NODE_TEST_CONTEXT, ...env } = process.env;
    const child = spawn('unshare', ['-n', process.execPath, '--test-reporter=spec', fileURLToPath(import.meta.url)], {
      env: { ...env, [OUTER_NAMESPACE]: namespace() }, stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    for (const stream of [child.stdout, child.stderr]) stream.on('data', (chunk) => { output += chunk; });
    const code = await new Promise((resolve) => child.on('exit', resolve));
    process.stderr.write(output);
    assert.equal(code, 0, 'the run in its own namespace failed: its report is above');
  });
} else {
  describe('a network outage on a slow link', () => {
    let service;
    let pulse;
    let app;
    let logFrom = 0;
    // What the app logged since the current test began.
    const log = () => app.stderr().slice(logFrom);
    const control = (path, body) => serviceControl(service, path, body);

    before(async () => {
      // The machine's own settings are never touched.
      assert.notEqual(namespace(), process.env[OUTER_NAMESPACE], 'not in a network namespace of its own');
      await promisify(execFile)('ip', ['link', 'set', 'lo', 'up']);
      for (const [name, value] of Object.entries(SMALL_BUFFERS)) writeFileSync(`/proc/sys/net/ipv4/${name}`, value);
      service = await startDevService({ port: 8443, controlPort: 0, stateDir: mkdtempSync(join(tmpdir(), 'velkaro-svc-')) });
      pulse = await startPulse();
      // A sign-in of its own: no keyring, a fresh data folder.
      app = await startAudioApp(service, pulse, ['audio-status', ...MODES.flatMap((m) => m.streams.map((s) => s.event))],
        { XDG_DATA_HOME: mkdtempSync(join(tmpdir(), 'velkaro-data-')), DBUS_SESSION_BUS_ADDRESS: '' });
    });

    after(async () => {
      await app?.stop();
      pulse?.stop();
      await service?.close();
    });

    const events = () => app.wd.execute('return window.__events');
    const statuses = async () => (await events()).filter(([n]) => n === 'audio-status').map(([, p]) => p);
    // Waits for `check(statuses)`; a session that ends with an error fails at once.
    const waitForStatus = (check, what, timeoutMs = 60000) => waitFor(async () => {
      const seen = await statuses();
      const error = seen.find((s) => s.status === 'error');
      if (error) throw new Error(`the session ended with "${error.message}" while waiting for ${what}\n${log()}`);
      return check(seen);
    }, what, timeoutMs);

    for (const link of LINKS) for (const mode of MODES) {
      test(`${mode.name}, ${link.name}: the notice shows, at most two connections follow the outage, transcripts come back and the stop ends it`, async (t) => {
        logFrom = app.stderr().length;
        await control('/control/reset', {});
        await control('/control/tokens', { token: TOKEN, state: 'valid' });
        await app.wd.execute('window.__events.length = 0');
        await control('/control/audio/outage', {});
        assert.deepEqual(await app.wd.invoke(mode.start, { authToken: TOKEN, extraKeyterms: '' }), { ok: true, value: null });

        if (link.shape) {
          await control('/control/wait', { for: 'outage', phase: 'down', timeoutMs: 30000 });
          await tc('replace', 'dev', 'lo', ...link.shape);
          t.after(() => tc('del', 'dev', 'lo', 'root'));
        }
        await control('/control/wait', { for: 'outage', phase: 'back', timeoutMs: 60000 });
        const notice = await waitForStatus((seen) => seen.findIndex((s) => s.status === 'connecting' && s.message === NOTICE) + 1,
          'the outage notice');
        await waitForStatus((seen) => seen.slice(notice).some((s) => s.status === 'streaming'), 'streaming after the outage');

        // Nothing was said before: every transcript comes from after the outage.
        await Promise.all(mode.streams.map((s) => pulse.speak('We moved the whole team to the new platform.', s.sink)));
        for (const { event } of mode.streams) {
          await waitForStatus(async () => (await events()).some(([n]) => n === event), `${event} after the outage`);
        }

        const { audio } = await control('/control/state');
        for (const { path } of mode.streams) {
          const made = audio.filter((c) => c.path === path && c.afterOutage).length;
          assert.ok(made >= 1 && made <= 2, `${made} connections on ${path} after the network was back\n${log()}`);
        }

        assert.deepEqual(await app.wd.invoke(mode.stop, {}), { ok: true, value: null });
        await waitForStatus((seen) => seen.some((s) => s.status === 'stopped'), 'stopped', 30000);
        const seen = await statuses();
        assert.equal(seen.at(-1).status, 'stopped');
        assert.ok(!seen.some((s) => s.message === LOST));
        // One outage, one notice per connection: the status does not flip back and forth.
        const notices = seen.filter((s) => s.message === NOTICE).length;
        assert.ok(notices <= mode.streams.length, `${notices} outage notices\n${log()}`);
      });
    }

    // End during the outage, while both threads of the dual-audio session
    // wait on a reconnection: each reports the lost connection once its
    // attempt gives up, seconds later, and by then the next session runs.
    // Neither report may end it. The network comes back before that
    // session's own connection would give up.
    test('dual audio ended during the outage, Interview started at once: the new session streams', async () => {
      logFrom = app.stderr().length;
      const { wd } = app;
      await control('/control/reset', {});
      await control('/control/utterances', { utterances: [QUESTION] });
      await signIn(wd, 'outage@example.com', 'a long enough password');
      const { chooseMode, record, stopRecording } = recording(wd, control);
      await chooseMode('Velk Interview');
      await wd.execute('window.__events.length = 0');
      await control('/control/audio/outage', { unansweredMs: LATE_OUTAGE_MS });
      await record();
      await control('/control/wait', { for: 'outage', phase: 'down', timeoutMs: 30000 });
      const back = Date.now() + LATE_OUTAGE_MS;
      await waitForStatus((seen) => seen.some((s) => s.message === NOTICE), 'the outage notice');
      // Both threads' second attempts are under way.
      await waitFor(async () => (await control('/control/state')).outage.unanswered >= 4, 'the second reconnections', 30000);
      // Late in those attempts, so that the next start's own connection,
      // which waits for the network too, is answered 2 s before it gives up.
      await delay(back - CONNECT_LIMIT_MS + 2000 - Date.now());
      await stopRecording();
      await chooseMode('Interview');
      await wd.execute('window.__events.length = 0');
      await record();

      // Waits for `check`; a new session that ended or shows an end fails at once.
      const page = () => wd.execute(`return [document.getElementById('record-btn').getAttribute('aria-label'),
        document.querySelector('[data-testid=transcript-strip]')?.textContent ?? '', document.body.innerText]`);
      const whileRecording = (check, what) => waitFor(async () => {
        const [button, strip, text] = await page();
        const shown = [ENDED, LOST].find((t) => text.includes(t));
        if (button === 'Start' || shown) throw new Error(`the new session ended ("${shown ?? strip}") while waiting for ${what}\n${log()}`);
        return check(strip);
      }, what, 60000);
      await whileRecording(async () => (await statuses()).some((s) => s.status === 'streaming' && s.message === INTERVIEW_STREAMING),
        'the Interview session streaming');
      await pulse.speak('Tell me about your last project.');
      await whileRecording((strip) => strip.includes(QUESTION), 'its transcript');
      // Else the ended session's reports came before this start, and nothing above was at stake.
      const late = (await statuses()).filter((s) => s.message === LOST).length;
      assert.equal(late, 2, `${late} lost-connection reports of the dual-audio session after the start\n${log()}`);
      await stopRecording();
    });
  });
}
