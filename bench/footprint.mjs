// Footprint of the real app against the stand-in service: CPU per process
// and per busy thread, wake-ups and memory (PSS) while idle signed out and
// signed in (with the focus in another window, and once with the app's
// typing field focused), while both streams of a dual-audio session carry
// silence, and while results arrive (PSS beside a count of other programs'
// web engine processes, which lower it); the UI thread's time per delivered event; and how
// long a send takes to reach the service. A floor program with the app's
// wake-up timing and no work runs beside each phase, and every CPU figure
// is also given as a multiple of it; a second one also does the session
// loop's own TLS I/O on its 50 ms turns, the least that streaming can cost.
// Each build given is run in turn (rounds alternate between them) and
// compared with the first.
//   node bench/footprint.mjs FLOOR APP [APP...]
// Environment: FOOTPRINT_SECONDS (each phase, default 10; an idle phase at
// least 30), FOOTPRINT_ROUNDS
// (default 1), FOOTPRINT_SENDS (sends timed per way of sending, default 5).
import { spawn, execFile, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { once } from 'node:events';
import { ensureCertificate } from '../devservice/lib/tls.mjs';
import { createServer as createTlsServer } from 'node:tls';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { promisify } from 'node:util';
import { DEFAULT_SETTINGS, startDevService } from '../devservice/server.mjs';
import { focusXWindow, signIn, startApp, waitFor, xWindowId } from '../tests/e2e/harness.mjs';
import { recording } from '../tests/e2e/interview.mjs';
import { startPulse } from '../tests/e2e/pulse.mjs';

const run = promisify(execFile);
const SECONDS = Number(process.env.FOOTPRINT_SECONDS ?? 10);
const ROUNDS = Number(process.env.FOOTPRINT_ROUNDS ?? 1);
const SENDS = Number(process.env.FOOTPRINT_SENDS ?? 5);
const TOKEN = 'footprint-token';
// The page signs in against the stand-in's default address.
const SERVICE_PORT = 8443;
const EVENTS = ['audio-status', 'transcription-chunk', 'deepgram-interim', 'speech-final', 'speech-started',
  'utterance-end', 'mic-transcription-chunk', 'mic-interim'];
const PHASES = ['idle, signed out', 'idle, signed in', 'idle, signed in, typing field focused', 'silence', 'results'];
// Time left after the last command to the app before a phase, so that the
// driver's own work is not measured; before an idle phase, more than GTK's
// default caret-blink time-out (10 s), and time for the garbage collection
// that follows start-up or sign-in. An idle phase lasts at least 30 s, so it
// holds one tick of the sign-in library's refresh timer.
const SETTLE_MS = 3000;
const IDLE_AFTER_MS = 20000;
const IDLE_SECONDS = Math.max(SECONDS, 30);
const IDLE = { settle: IDLE_AFTER_MS, seconds: IDLE_SECONDS };
const phaseSeconds = (name) => (name.startsWith('idle') ? IDLE_SECONDS : SECONDS);
const SEND_WAYS = ['Alt+Space', 'hands-free pause'];
const BUSY_PERCENT = 0.1;

const read = (path) => {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return null;
  }
};

// The app's process and every process below it.
function processTree(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = read(`/proc/${name}/stat`);
    if (!stat) continue;
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    parents.set(Number(name), Number(fields[1]));
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) {
    for (const [pid, ppid] of parents) if (ppid === tree[i]) tree.push(pid);
  }
  return tree;
}

// Per process: its name and each thread's CPU time (ns) and wake-ups.
function snapshot(root) {
  const processes = [];
  for (const pid of processTree(root)) {
    const comm = read(`/proc/${pid}/comm`)?.trim();
    if (!comm) continue;
    const threads = [];
    for (const tid of readdirSync(`/proc/${pid}/task`, { throwIfNoEntry: false }) ?? []) {
      const schedstat = read(`/proc/${pid}/task/${tid}/schedstat`);
      const status = read(`/proc/${pid}/task/${tid}/status`);
      if (!schedstat || !status) continue;
      const name = Number(tid) === pid ? 'main' : read(`/proc/${pid}/task/${tid}/comm`).trim();
      const switches = Number(/voluntary_ctxt_switches:\s+(\d+)/.exec(status)[1]);
      threads.push({ tid: Number(tid), name, ns: Number(schedstat.split(' ')[0]), switches });
    }
    const pss = Number(/Pss:\s+(\d+)/.exec(read(`/proc/${pid}/smaps_rollup`) ?? '')?.[1] ?? 0);
    processes.push({ pid, comm, threads, pss });
  }
  return { at: process.hrtime.bigint(), processes };
}

// Web engine processes on the machine that are not in the app's snapshot:
// they share the engine's library pages with it, and so lower its PSS.
function otherEngineProcesses(appSnapshot) {
  const own = new Set(appSnapshot.processes.map((p) => p.pid));
  return readdirSync('/proc').filter((name) => /^\d+$/.test(name) && !own.has(Number(name))
    && read(`/proc/${name}/comm`)?.trim() in PROCESS_LABELS).length;
}

const PROCESS_LABELS = { WebKitWebProces: 'web process', WebKitNetworkPr: 'network process' };
const processLabel = (p, rootPid) => (p.pid === rootPid ? 'app' : PROCESS_LABELS[p.comm] ?? p.comm);

// CPU % of a core, wake-ups per second and PSS between two snapshots,
// keyed by process label and by "process: thread" (same names summed).
function measure(before, after, rootPid) {
  const seconds = Number(after.at - before.at) / 1e9;
  const old = new Map();
  for (const p of before.processes) for (const t of p.threads) old.set(t.tid, t);
  const rows = new Map();
  const add = (key, ns, switches, pss = 0) => {
    const row = rows.get(key) ?? { cpu: 0, wakeups: 0, pss: 0, count: 0 };
    row.cpu += (ns / 1e9 / seconds) * 100;
    row.wakeups += switches / seconds;
    row.pss += pss;
    row.count += 1;
    rows.set(key, row);
  };
  for (const p of after.processes) {
    const label = processLabel(p, rootPid);
    let ns = 0;
    let switches = 0;
    for (const t of p.threads) {
      const o = old.get(t.tid) ?? { ns: 0, switches: 0 };
      ns += t.ns - o.ns;
      switches += t.switches - o.switches;
      const thread = p.pid === rootPid && t.tid === p.pid ? 'UI thread' : t.name;
      add(`${label}: ${thread}`, t.ns - o.ns, t.switches - o.switches);
    }
    add(label, ns, switches, p.pss);
    add('whole app', ns, switches, p.pss);
  }
  return { seconds, rows };
}

// A TLS server on loopback, with the stand-in's certificate, that takes
// whatever the I/O floor sends.
async function tlsSink(stateDir) {
  const { cert, key } = await ensureCertificate(stateDir);
  const server = createTlsServer({ cert, key }, (socket) => socket.resume());
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return { port: server.address().port, close: () => server.close() };
}

// A 1.5 s tone with 0.5 s of quiet after it: one spoken segment.
function toneFile(repeats) {
  const file = join(mkdtempSync(join(tmpdir(), 'velkaro-bench-')), 'tone.wav');
  execFileSync('sox', ['-n', '-r', '48000', '-c', '2', file, 'synth', '1.5', 'sine', '440', 'vol', '0.3',
    'pad', '0', '0.5', 'repeat', String(repeats)]);
  return file;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// Milliseconds from each send's start to its chat request arriving at the
// stand-in: after Alt+Space in interview mode (xdotool's exit, which comes a
// few milliseconds after the press reaches the app: up to 15 ms measured;
// from its start it would include its own start-up, 20-60 ms), and after
// the page wrote the "expired" line in hands-free mode (its copy on standard
// error is only seen at the next poll, up to 50 ms later).
// Of each, also the part from the page's fetch() call to the arrival: the
// web view's network stack, outside the app's own code. Page and Node clocks
// are both wall-clock based, within a millisecond. A tone segment becomes
// the next scripted question.
async function sendLatencies(app, service, pulse, segment) {
  const { wd } = app;
  const control = async (path, body) => fetch(`${service.controlUrl}${path}`, {
    method: body === undefined ? 'GET' : 'POST', headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  }).then((r) => r.json());
  const { record, chooseMode, streaming, stopRecording } = recording(wd, control);
  const questions = Array.from({ length: SENDS }, (_, i) => `What would you do in case number ${i + 1}?`);
  await control('/control/utterances', { utterances: questions, path: '/api/audio-stream' });
  const chats = async () => (await control('/control/state')).requests.filter((r) => r.path === '/api/chat' && r.method === 'POST');
  // The moment the next chat request arrives, as the stand-in's wait route
  // answers it (over loopback, a moment after the arrival).
  const nextChat = async () => {
    const count = (await chats()).length + 1;
    return () => control('/control/wait', { for: 'requests', path: '/api/chat', method: 'POST', count, timeoutMs: 60000 })
      .then((answer) => {
        if (!answer.met) throw new Error('no chat request arrived');
        return performance.now();
      });
  };
  const answered = () => waitFor(async () => (await chats()).every((r) => r.completed), 'the answer', 30000);
  const speak = () => run('paplay', ['--device', 'speakers', segment], { env: { ...process.env, ...pulse.env } });
  const strip = () => wd.execute("return document.querySelector('[data-testid=transcript-strip]')?.textContent ?? ''");
  const env = { ...process.env, DISPLAY: app.display };
  const out = { 'Alt+Space': [], 'hands-free pause': [] };
  const network = { 'Alt+Space': [], 'hands-free pause': [] };
  await wd.execute(`const expiredLine = arguments[0];
    window.__benchChatFetches = [];
    window.__benchExpired = [];
    const now = () => performance.timeOrigin + performance.now();
    const originalFetch = window.fetch;
    window.fetch = function (...args) {
      if (String(args[0]).endsWith('/api/chat')) window.__benchChatFetches.push(now());
      return originalFetch.apply(this, args);
    };
    const originalLog = console.log;
    console.log = function (...args) {
      if (String(args[0]).startsWith(expiredLine)) window.__benchExpired.push(now());
      return originalLog.apply(this, args);
    };`, ['[HANDS-FREE] Buffer expired']);
  // A page time (wall clock) on this process's performance.now() scale.
  const pageTime = (list, index) => wd.execute(`return window.${list}?.[arguments[0]] ?? null`, [index])
    .then((at) => (at === null ? null : at - performance.timeOrigin));
  const pageCount = (list) => wd.execute(`return window.${list}?.length ?? 0`);
  // The part of a send after the page's fetch(): none when the page did not
  // record one (a reload drops the wrappers).
  const recordFetch = async (way, index, arrivedAt) => {
    const fetchedAt = await pageTime('__benchChatFetches', index);
    if (fetchedAt !== null) network[way].push(arrivedAt - fetchedAt);
  };

  await streaming();
  // On a busy machine a tone can reach the stand-in in two pieces, and so
  // as two questions: any question in the transcript will do.
  for (let i = 0; i < SENDS; i++) {
    await speak();
    await waitFor(async () => (await strip()).includes('?'), 'a question in the transcript', 30000);
    const index = await pageCount('__benchChatFetches');
    const arrived = (await nextChat())();
    await run('xdotool', ['key', '--delay', '0', 'alt+space'], { env });
    const pressed = performance.now();
    const arrivedAt = await arrived;
    out['Alt+Space'].push(arrivedAt - pressed);
    await recordFetch('Alt+Space', index, arrivedAt);
    await answered();
  }
  await stopRecording();

  await chooseMode('Hands-Free');
  await streaming();
  for (let i = 0; i < SENDS; i++) {
    const expiredIndex = await pageCount('__benchExpired');
    const index = await pageCount('__benchChatFetches');
    const arrived = (await nextChat())();
    await speak();
    const arrivedAt = await arrived;
    const expiredAt = await waitFor(() => pageTime('__benchExpired', expiredIndex), 'the expired line', 10000);
    out['hands-free pause'].push(arrivedAt - expiredAt);
    await recordFetch('hands-free pause', index, arrivedAt);
    await answered();
  }
  await stopRecording();
  await chooseMode('Interview');
  return { ...out, network };
}

async function runOnce(floorPath, appPath, tone, segment) {
  const stateDir = mkdtempSync(join(tmpdir(), 'velkaro-svc-'));
  const service = await startDevService({ port: SERVICE_PORT, controlPort: 0, stateDir });
  const control = (path, body) => fetch(`${service.controlUrl}${path}`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body),
  }).then((r) => r.json());
  await control('/control/tokens', { token: TOKEN, state: 'valid' });
  const pulse = await startPulse();
  const players = [];
  const sink = await tlsSink(stateDir);
  // Measured beside each phase, by name.
  const floors = {
    floor: spawn(floorPath, [], { stdio: 'ignore' }),
    ioFloor: spawn(floorPath, [String(sink.port)], { stdio: 'ignore' }),
  };
  let app;
  let call;
  try {
    app = await startApp({
      app: appPath,
      env: { ...pulse.env, VELKARO_EXTRA_CA_FILE: service.caFile, VELKARO_API_HOST: `localhost:${service.port}`,
        XDG_DATA_HOME: mkdtempSync(join(tmpdir(), 'velkaro-data-')), DBUS_SESSION_BUS_ADDRESS: '' },
    });
    const { wd } = app;
    await wd.useWindow('main');
    await wd.execute(`window.__benchEvents = 0; window.__benchStatuses = [];
      for (const name of arguments[0]) window.__VELKARO__.listen(name, (e) => {
        window.__benchEvents++;
        if (e.event === 'audio-status') window.__benchStatuses.push(e.payload.status);
      });`, [EVENTS]);
    const windows = (await wd.handles()).length;
    const events = () => wd.execute('return window.__benchEvents');
    // A window standing for the video call the app sits beside. The app is
    // measured with the focus there, as in use, and once with its own
    // typing field focused, where WebKit services the live caret.
    call = spawn('xmessage', ['-geometry', '+700+450', 'the call'], { env: { ...process.env, DISPLAY: app.display }, stdio: 'ignore' });
    const callWindow = await xWindowId(app.display, '--sync', '--class', 'xmessage');
    const focusCall = () => focusXWindow(app.display, callWindow);
    // The line on standard error lets a profiler attach for a phase. The
    // page is asked for its event count only where it is reported, after
    // the measurement, so that the driver does not run inside it.
    const phase = async (name, { counted = false, settle = SETTLE_MS, seconds = SECONDS } = {}) => {
      const count = counted ? await events() : 0;
      await delay(settle);
      process.stderr.write(`phase ${name} pid=${app.pid}\n`);
      const first = snapshot(app.pid);
      const floorsFirst = Object.values(floors).map((p) => snapshot(p.pid));
      await delay(seconds * 1000);
      const last = snapshot(app.pid);
      const otherEngines = otherEngineProcesses(last);
      const floorsCpu = Object.entries(floors).map(([key, p], i) =>
        [key, measure(floorsFirst[i], snapshot(p.pid), p.pid).rows.get('whole app').cpu]);
      return { ...measure(first, last, app.pid), ...Object.fromEntries(floorsCpu), otherEngines,
        events: counted ? (await events()) - count : 0 };
    };

    const result = { windows };
    await focusCall();
    result['idle, signed out'] = await phase('idle, signed out', IDLE);
    await signIn(wd, 'footprint@example.com', 'a long enough password');
    await wd.waitForXPath("//*[@data-testid='session-label' and normalize-space()='READY']", 'the signed-in main window');
    await focusCall();
    result['idle, signed in'] = await phase('idle, signed in', IDLE);
    // The app's window takes the focus back, as a click into it would.
    await focusXWindow(app.display, await xWindowId(app.display, '--onlyvisible', '--name', '^Velkaro$'));
    await wd.click(await wd.findCss('#chat-input'));
    result['idle, signed in, typing field focused'] = await phase('idle, signed in, typing field focused', IDLE);
    await focusCall();

    const started = await wd.invoke('start_velk_interview_deepgram', { authToken: TOKEN, extraKeyterms: '' });
    if (!started.ok) throw new Error(`start failed: ${JSON.stringify(started.value)}`);
    await waitFor(async () => (await wd.execute('return window.__benchStatuses')).includes('streaming'), 'streaming', 30000);
    result.silence = await phase('silence');

    await control('/control/settings', { interimMs: 100 });
    for (const sink of ['speakers', 'mic']) {
      players.push(spawn('paplay', ['--device', sink, tone], { env: { ...process.env, ...pulse.env }, stdio: 'ignore' }));
    }
    result.results = await phase('results', { counted: true });
    if ((await wd.execute('return window.__benchStatuses')).includes('error')) throw new Error('the session ended with an error');
    await wd.invoke('stop_velk_interview_deepgram', {});
    for (const player of players) player.kill();
    await control('/control/settings', { interimMs: DEFAULT_SETTINGS.interimMs });
    await waitFor(async () => (await wd.execute('return window.__benchStatuses')).includes('stopped'), 'stopped', 30000);
    result.sends = await sendLatencies(app, service, pulse, segment);
    return result;
  } finally {
    for (const player of players) player.kill();
    call?.kill();
    for (const p of Object.values(floors)) p.kill();
    sink.close();
    await app?.stop();
    pulse.stop();
    await service.close();
  }
}

// Averages of the rounds of one build.
function average(runs) {
  const out = { windows: runs[0].windows };
  for (const name of PHASES) {
    const rows = new Map();
    for (const run of runs) {
      for (const [key, row] of run[name].rows) {
        const sum = rows.get(key) ?? { cpu: 0, wakeups: 0, pss: 0 };
        sum.cpu += row.cpu / runs.length;
        sum.wakeups += row.wakeups / runs.length;
        sum.pss += row.pss / runs.length;
        rows.set(key, sum);
      }
    }
    out[name] = {
      rows,
      ...Object.fromEntries(['floor', 'ioFloor'].map((key) => [key, runs.reduce((sum, run) => sum + run[name][key], 0) / runs.length])),
      events: runs.reduce((n, run) => n + run[name].events, 0) / runs.length,
      otherEngines: Math.max(...runs.map((run) => run[name].otherEngines)),
    };
  }
  out.sends = { network: {} };
  for (const way of SEND_WAYS) {
    out.sends[way] = runs.flatMap((run) => run.sends[way]);
    out.sends.network[way] = runs.flatMap((run) => run.sends.network[way]);
  }
  // UI thread time per event: what the UI thread spends over the silent
  // phase, per delivered event of the results phase.
  const ui = (name, field) => out[name].rows.get('app: UI thread')?.[field] ?? 0;
  const perEvent = (extra) => (out.results.events > 0 ? extra / out.results.events : NaN);
  out.uiMsPerEvent = perEvent(((ui('results', 'cpu') - ui('silence', 'cpu')) / 100) * SECONDS * 1000);
  out.uiWakeupsPerEvent = perEvent((ui('results', 'wakeups') - ui('silence', 'wakeups')) * SECONDS);
  return out;
}

const fmt = (value, digits = 2) => (Number.isFinite(value) ? value.toFixed(digits) : '-');
const ratio = (value, base) => (base > 0 && Number.isFinite(value) ? `${(value / base).toFixed(2)}x` : '-');
const pad = (text, width) => String(text).padEnd(width);
const padLeft = (text, width) => String(text).padStart(width);

function printTables(names, results) {
  const compare = results.length > 1;
  const CELL = 24;
  const head = (title, unit) => {
    let line = pad(title, 44);
    for (const name of names) line += padLeft(`${unit} ${name}`, CELL);
    if (compare) line += padLeft('ratio', 10);
    console.log(line);
  };
  // One line: a value of each build (with its multiple of the floor when
  // one is given), and the last against the first.
  const line = (label, get, digits, floorOf) => {
    const values = results.map(get);
    let text = pad(label, 44);
    values.forEach((v, i) => {
      const cell = floorOf ? `${fmt(v, digits)} (${ratio(v, floorOf(results[i]))})` : fmt(v, digits);
      text += padLeft(cell, CELL);
    });
    if (compare) text += padLeft(ratio(values.at(-1), values[0]), 10);
    console.log(text);
  };
  for (const name of PHASES) {
    // Processes first, then the threads that are busy in any build.
    const keys = new Set(['whole app']);
    for (const r of results) for (const key of r[name].rows.keys()) if (!key.includes(': ')) keys.add(key);
    for (const r of results) {
      for (const [key, row] of r[name].rows) if (key.includes(': ') && row.cpu >= BUSY_PERCENT) keys.add(key);
    }
    const value = (key, field, scale = 1) => (r) => (r[name].rows.get(key)?.[field] ?? 0) / scale;
    const floorOf = (r) => r[name].floor;
    console.log(`\n== ${name} (${phaseSeconds(name)} s${ROUNDS > 1 ? `, mean of ${ROUNDS} rounds` : ''}) ==`);
    head('CPU, % of a core (multiple of the floor)', '%');
    const ioFloorOf = (r) => r[name].ioFloor;
    line('floor: 2 threads on 50 ms, 2 on a 20 ms period', floorOf, 3);
    line("I/O floor: the same, with the loop's TLS I/O", ioFloorOf, 3, floorOf);
    for (const key of keys) line(key, value(key, 'cpu'), 3, floorOf);
    line('whole app, multiple of the I/O floor', value('whole app', 'cpu'), 3, ioFloorOf);
    head('wake-ups per second', '/s');
    for (const key of keys) line(key, value(key, 'wakeups'), 1);
    head('PSS, MiB', 'MiB');
    for (const key of [...keys].filter((k) => !k.includes(': '))) line(key, value(key, 'pss', 1024), 1);
    line("other web engine processes (PSS is lower beside them)", (r) => r[name].otherEngines, 0);
  }
  console.log('\n== events ==');
  head('', '');
  line('windows', (r) => r.windows, 0);
  line('events delivered in the results phase', (r) => r.results.events, 0);
  line('UI thread, ms per delivered event', (r) => r.uiMsPerEvent, 3);
  line('UI thread, wake-ups per delivered event', (r) => r.uiWakeupsPerEvent, 2);
  console.log('\n== a send to the chat request arriving, ms ==');
  head('', '');
  for (const way of SEND_WAYS) {
    line(`${way}: median`, (r) => median(r.sends[way]), 1);
    line(`${way}: max`, (r) => Math.max(...r.sends[way]), 1);
    line(`${way}: fetch() to arrival, median`, (r) => median(r.sends.network[way]), 1);
    line(`${way}: fetch() to arrival, max`, (r) => Math.max(...r.sends.network[way]), 1);
  }
  if (!compare) {
    const whole = (phase) => results[0][phase].rows.get('whole app').cpu;
    const idle = 'idle, signed out';
    console.log(`\nwhole app against idle signed out: silence ${ratio(whole('silence'), whole(idle))}, results ${ratio(whole('results'), whole(idle))}`);
  }
}

const [floorPath, ...apps] = process.argv.slice(2).map((p) => resolve(p));
if (apps.length === 0) {
  console.error('usage: node bench/footprint.mjs FLOOR APP [APP...]');
  process.exit(2);
}
const tone = toneFile(Math.ceil(SECONDS / 2) + 4);
const segment = toneFile(1);
const runs = apps.map(() => []);
for (let round = 0; round < ROUNDS; round++) {
  for (const [i, app] of apps.entries()) {
    process.stderr.write(`round ${round + 1}/${ROUNDS}: ${app}\n`);
    runs[i].push(await runOnce(floorPath, app, tone, segment));
  }
}
const names = apps.map((_, i) => (apps.length === 1 ? 'app' : i === 0 ? 'before' : apps.length === 2 ? 'after' : `#${i + 1}`));
console.log(apps.map((app, i) => `${names[i]}: ${app}`).join('\n'));
printTables(names, runs.map(average));
