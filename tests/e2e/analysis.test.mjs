// The interview analysis in the real app: a dual-audio interview, the
// analysis by the report model, and its report exported twice in one
// millisecond: the first is written to the temporary folder, the second
// cannot replace it and lands in the download folder, and the answer's
// button says what happened each time.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { startDevService } from '../../devservice/server.mjs';
import { ROOT, pointerDown, startApp, waitFor } from './harness.mjs';
import { button, chatLog, lastUserText, recording, signIn } from './interview.mjs';
import { startPulse } from './pulse.mjs';

const ARTEFACTS = join(ROOT, 'build/test-artifacts');
const QUESTION = 'Tell me about a hard bug you fixed?';
const CANDIDATE = 'I fixed a race in the cache';
const ANALYSIS_PIECES = [
  '## Overall Assessment\n',
  'Solid answer & calm <script>alert(1)</script> delivery.\n\n',
  '### Strengths\n- Clear structure\n- **Concrete** example\n\n',
  '### Next Steps\n1. Name the race first\n2. Then show the fix\n\n',
  '```python\nif cache[key]:\n    return cache[key]\n```\n',
];
const REPORT_BUTTON = "//button[@data-report-outcome or @data-tip='Download analysis report' or @data-tip='Saving report…']";

describe('interview analysis and its report', () => {
  let service;
  let pulse;
  let app;
  let home;
  let temp;
  let downloads;
  let control, newChatRequests, waitForChat;

  before(async () => {
    service = await startDevService({ port: 8443, controlPort: 0, stateDir: mkdtempSync(join(tmpdir(), 'velkaro-svc-')) });
    ({ control, newChatRequests, waitForChat } = chatLog(service));
    pulse = await startPulse();
    home = mkdtempSync(join(tmpdir(), 'velkaro-home-'));
    temp = join(home, 'tmp');
    downloads = join(home, 'Downloads');
    mkdirSync(temp);
    mkdirSync(join(home, '.config'));
    writeFileSync(join(home, '.config', 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
    app = await startApp({
      env: {
        ...pulse.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local/share'), TMPDIR: temp,
        DBUS_SESSION_BUS_ADDRESS: '', VELKARO_EXTRA_CA_FILE: service.caFile, VELKARO_API_HOST: `localhost:${service.port}`,
      },
    });
    await app.wd.useWindow('main');
    await signIn(app.wd, 'analysis@example.com', 'a long enough password');
  });

  after(async () => {
    await app?.stop();
    pulse?.stop();
    await service?.close();
  });

  const bodyText = () => app.wd.execute('return document.body.innerText');
  async function screenshot(name) {
    mkdirSync(ARTEFACTS, { recursive: true });
    writeFileSync(join(ARTEFACTS, name), Buffer.from(await app.wd.screenshot(), 'base64'));
  }
  // Moves the mouse over an element (its actions show on hover only).
  async function hover(element) {
    const { x, y, width, height } = await app.wd.execute('return arguments[0].getBoundingClientRect().toJSON()', [element]);
    await app.wd.mouse({ type: 'pointerMove', x: Math.round(x + width / 2), y: Math.round(y + height / 2), origin: 'viewport', duration: 0 });
  }

  test('a dual-audio interview offers the analysis, which the report model writes', async () => {
    const { wd } = app;
    const { chooseMode, record, streaming, stopRecording } = recording(wd, control);
    await control('/control/utterances', { utterances: [QUESTION], path: '/api/audio-stream' });
    await control('/control/utterances', { utterances: [CANDIDATE], path: '/api/mic-stream' });
    await chooseMode('Velk Interview');
    await streaming();
    await pulse.speak(QUESTION);
    await waitFor(async () => (await bodyText()).includes(QUESTION), 'the question in the transcript', 30000);
    await record();
    const [asked] = await waitForChat('the question');
    assert.match(lastUserText(asked), /Interviewer's question: Tell me about a hard bug you fixed\?/);
    await waitFor(async () => (await bodyText()).includes('Here is a stand-in answer.'), 'the answer');
    await pulse.speak(`${CANDIDATE}.`, 'mic');
    await wd.waitForXPath("//*[@data-testid='mic-word-count'][normalize-space()='(7w)']", 'the candidate in the transcript');
    await stopRecording();

    const card = await wd.waitForXPath('//*[@data-analysis-card]', 'the analysis card');
    await waitFor(() => wd.execute('return !arguments[0].querySelector("button").disabled', [card]), 'Generate Analysis enabled');
    await screenshot('analysis-card.png');
    await control('/control/chat', { answers: [{ pieces: ANALYSIS_PIECES, pieceGapMs: 200 }] });
    await wd.click(await wd.findXPath(button('Generate Analysis')));
    const [request, ...more] = await waitForChat('the analysis request');
    assert.deepEqual(more, []);
    assert.equal(request.body.model, 'report');
    const turn = lastUserText(request);
    assert.match(turn, /^\[DEEP INTERVIEW ANALYSIS - PRO MODEL\]\n/);
    assert.match(turn, /\nQ1: Tell me about a hard bug you fixed\?\n/);
    assert.match(turn, /\nS1 \(for Q1\): Here is a stand-in answer\.\n/);
    assert.match(turn, new RegExp(`\\nR1 \\(to Q1\\): ${CANDIDATE}\\.?\\n`));

    // The turn shows as its label; the answer renders as Markdown, the tag as text.
    await wd.waitForXPath("//*[normalize-space()='📊 Deep Interview Analysis']", 'the analysis turn');
    await waitFor(() => wd.execute(`const row = [...document.querySelectorAll('[data-msg-role=assistant]')].at(-1);
      return row.querySelector('h2')?.textContent === 'Overall Assessment' && row.querySelectorAll('li').length === 4
        && row.querySelector('pre code')?.textContent === 'if cache[key]:\\n    return cache[key]\\n'
        && row.textContent.includes('<script>alert(1)</script>') && !row.querySelector('script');`), 'the rendered analysis');
    await screenshot('analysis-answer.png');
    await wd.waitForXPath(REPORT_BUTTON, 'the report button');
    assert.deepEqual(await newChatRequests(), []);
    assert.equal(await wd.findXPath('//*[@data-analysis-card]').catch(() => null), null, 'the card is gone');
  });

  // Records every outcome the report button shows, in order, however briefly.
  async function recordOutcomes() {
    await app.wd.execute(`window.reportOutcomes = [];
      window.outcomeObserver?.disconnect();
      window.outcomeObserver = new MutationObserver((records) => {
        for (const { target } of records) {
          const seen = [target.dataset.reportOutcome, target.dataset.tip];
          if (seen[0] && String(seen) !== String(window.reportOutcomes.at(-1))) window.reportOutcomes.push(seen);
        }
      });
      window.outcomeObserver.observe(document.body, { subtree: true, attributeFilter: ['data-report-outcome', 'data-tip'] });`);
  }
  const outcome = (count) =>
    waitFor(() => app.wd.execute('return window.reportOutcomes[arguments[0]] ?? null', [count - 1]), `export ${count}`);
  // The export names its files by the page's clock: held still, every
  // export asks for the same name; `run` gets it and the name a second
  // download of it is saved under.
  async function holdClock(run) {
    const now = await app.wd.execute('const t = Date.now(); window.realDateNow = Date.now; Date.now = () => t; return t;');
    try {
      await run(`interview-analysis-${now}.html`, `interview-analysis-${now} (1).html`);
    } finally {
      await app.wd.execute('Date.now = window.realDateNow');
    }
  }
  // The report as the app's web view draws it, over the window, for a look.
  // The page opens no frames, so the report's body and sheet go into a
  // shadow root, its body rule on the root's own element.
  async function showReport(report) {
    const [display, lines] = await app.wd.execute(`const report = new DOMParser().parseFromString(arguments[0], 'text/html');
      const host = document.createElement('div');
      host.id = 'report-view';
      host.style.cssText = 'position:fixed;inset:0;overflow:auto;background:#fff;z-index:2147483647';
      const root = host.attachShadow({ mode: 'open' });
      const sheet = report.querySelector('style').textContent.replace(/^body /m, '.report ');
      root.innerHTML = '<style>' + sheet + '</style><div class="report">' + report.body.innerHTML + '</div>';
      document.body.append(host);
      const code = root.querySelector('pre');
      return [getComputedStyle(code).display, code.getClientRects().length];`, [report]);
    assert.deepEqual([display, lines], ['block', 1], 'the code is one block');
    await screenshot('analysis-report.png');
    await app.wd.execute("document.getElementById('report-view').remove()");
  }

  // Clicks the last answer's report button with the real pointer (so that
  // its tooltip shows), `clicks` times in a row.
  async function clickReport(clicks = 1) {
    await hover(await app.wd.findXPath("(//*[@data-msg-role='assistant'])[last()]/div"));
    await hover(await app.wd.findXPath(REPORT_BUTTON));
    const click = [pointerDown(), { type: 'pointerUp', button: 0 }];
    await app.wd.mouse(...Array.from({ length: clicks }, () => click).flat());
  }

  test('two exports in one millisecond: the temporary folder, then the download folder, each told', async () => {
    await recordOutcomes();
    let name;
    let renamed;
    let first;
    let second;
    let written;
    await holdClock(async (...names) => {
      [name, renamed] = names;
      await clickReport();
      first = await outcome(1);
      written = statSync(join(temp, name));
      // After the tooltip's delay.
      await delay(700);
      await screenshot('analysis-report-message.png');
      await clickReport();
      second = await outcome(2);
    });

    // The first is written to the temporary folder; the opener takes web
    // addresses only, so it is downloaded too and the button says so.
    assert.deepEqual(first, ['downloaded', `✓ Report saved to Downloads as ${name}`]);
    const report = readFileSync(join(temp, name), 'utf8');
    assert.match(report, /<h2>Overall Assessment<\/h2>/);
    assert.match(report, /<h3>Strengths<\/h3>\n<ul><li>Clear structure<\/li>\n<li><strong>Concrete<\/strong> example<\/li>\n<\/ul>/);
    assert.match(report, /<h3>Next Steps<\/h3>\n<ol><li>Name the race first<\/li>\n<li>Then show the fix<\/li>\n<\/ol>/);
    assert.match(report, /\n<pre><code>if cache\[key\]:\n {4}return cache\[key\]<\/code><\/pre>\n/);
    await showReport(report);
    assert.match(report, /Solid answer &amp; calm &lt;script&gt;alert\(1\)&lt;\/script&gt; delivery\./);
    assert.doesNotMatch(report, /<script/);
    assert.equal(written.mode & 0o777, 0o600, 'the temporary report is its owner\'s only');
    assert.equal(readFileSync(join(downloads, name), 'utf8'), report);
    // The second cannot replace the first: it lands beside the first
    // download under a fresh name, and the button names that one.
    assert.deepEqual(second, ['downloaded', `✓ Report saved to Downloads as ${renamed}`]);
    assert.deepEqual(readdirSync(temp), [name]);
    const unchanged = statSync(join(temp, name));
    assert.deepEqual([unchanged.ino, unchanged.mtimeMs], [written.ino, written.mtimeMs]);
    assert.deepEqual(readdirSync(downloads).sort(), [name, renamed].sort());
    assert.equal(readFileSync(join(downloads, renamed), 'utf8'), report);
    assert.match(app.stderr(), new RegExp(`\\[download\\] ${name.replace('.', '\\.')}: `));
  });

  test('two exports started together in one millisecond are each told their own file', async () => {
    await recordOutcomes();
    const before = readdirSync(downloads).length;
    await holdClock(async (name, renamed) => {
      await clickReport(2);
      assert.deepEqual([await outcome(1), await outcome(2)], [
        ['downloaded', `✓ Report saved to Downloads as ${name}`],
        ['downloaded', `✓ Report saved to Downloads as ${renamed}`],
      ]);
      assert.ok(readdirSync(temp).includes(name));
      assert.ok(readdirSync(downloads).includes(name) && readdirSync(downloads).includes(renamed));
    });
    assert.equal(readdirSync(downloads).length, before + 2);
  });
});
