// Streams Markdown answers into the answer row in headless Chromium, one
// piece per commit, and prints the time per piece of the whole commit and of
// the block splitter's whole work (its split and the tail's parse): a long
// mixed answer with a typed signature (also against parsing the whole answer
// on every piece), a 300-line fenced code block and a 300-item list. With a
// baseline revision, the same rows are measured for the source of that
// revision in the same browser, runs alternating, and a table gives each
// row's last / first tenth and p99 before and after.
//   node bench/answer/answer_bench.mjs [runs] [baseline revision]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

// Vite and Playwright are the front end's development dependencies.
const REPO = resolve(import.meta.dirname, '../..');
const WEBAPP = `${REPO}/webapp`;
const require = createRequire(`${WEBAPP}/package.json`);
const { chromium } = require('playwright-core');
const { build } = await import(pathToFileURL(require.resolve('vite')).href);
const RUNS = Number(process.argv[2] ?? 3);
const BASELINE = process.argv[3];

// Pieces the size of model tokens: up to four characters after any spaces.
const tokens = (text) => text.match(/\s*\S{1,4}|\s+/g);

// A long interview answer: headings, paragraphs with bold and code, lists,
// quotes and fenced code.
function mixedAnswer(count) {
  const sections = [];
  for (let s = 1; sections.join('').length < count * 5; s++) {
    sections.push(
      `## ${s}. Designing the ingestion layer\n\n`,
      `I would start with the **write path**: each event lands in \`kafka\` first, so a slow consumer never blocks the producers. `,
      `We partition by tenant so ordering holds per customer, and we keep about fifty terabytes hot.\n\n`,
      `- Back-pressure through bounded queues\n- Idempotent writes keyed by event id\n- Replays from the log after a failure\n\n`,
      `> The main trade-off is latency against cost: batching saves money but adds a second of delay.\n\n`,
      '```python\ndef top_k(nums: list[int], k: int) -> list[int]:\n    if seen(nums):\n        return nums[:k]\n    store(nums)\n\n    ack(nums)\n```\n\n',
      `1. Measure the p99 first\n2. Then tune the batch size\n3. Revisit the partition count\n\n`,
    );
  }
  return tokens(sections.join('')).slice(0, count);
}

function codeBlock(lines) {
  const body = Array.from({ length: lines }, (_, i) => [
    `def handle_${i}(event):`, '    if seen(event.id):', '        return', '    store(event)', '', '    ack(event)',
  ][i % 6]);
  return tokens(`Here is the handler:\n\n\`\`\`python\n${body.join('\n')}\n\`\`\`\n`);
}

function longList(items) {
  const body = Array.from({ length: items }, (_, i) => `- Step ${i + 1}: replay the **log**`);
  return tokens(`The recovery runs in order:\n\n${body.join('\n')}\n`);
}

const ANSWERS = [
  { name: 'answer', pieces: mixedAnswer(4000), whole: true },
  { name: 'code 300', pieces: codeBlock(300) },
  { name: 'list 300', pieces: longList(300) },
];

// Bare imports resolve from the front end, whatever source tree the page is
// built against; `@webapp/` is that tree's `src`.
const sourceTree = (src) => ({
  name: 'answer-bench-source',
  enforce: 'pre',
  resolveId(source, importer, options) {
    if (source.startsWith('@webapp/')) return this.resolve(`${src}/${source.slice('@webapp/'.length)}`, importer, { ...options, skipSelf: true });
    if (/^[\w@]/.test(source) && importer && !importer.startsWith(`${WEBAPP}/`)) {
      return this.resolve(source, `${WEBAPP}/package.json`, { ...options, skipSelf: true });
    }
    return null;
  },
});

async function bundle(src, name) {
  const output = await build({
    configFile: false,
    logLevel: 'error',
    root: WEBAPP,
    plugins: [sourceTree(src)],
    define: { 'process.env.NODE_ENV': '"production"' },
    build: {
      write: false,
      minify: true,
      lib: { entry: resolve(import.meta.dirname, 'page.tsx'), formats: ['iife'], name, fileName: 'bench' },
    },
  });
  const files = (Array.isArray(output) ? output[0] : output).output;
  return {
    name,
    script: files.find((f) => f.type === 'chunk').code,
    style: files.filter((f) => f.type === 'asset' && f.fileName.endsWith('.css')).map((f) => f.source).join('\n'),
  };
}

// The baseline's front-end source, taken out of git into a scratch folder.
function baselineSource(revision) {
  const dir = mkdtempSync(join(tmpdir(), 'answer-bench-'));
  const archive = execFileSync('git', ['-C', REPO, 'archive', revision, 'webapp/src'], { maxBuffer: 1 << 28 });
  execFileSync('tar', ['-x', '-C', dir], { input: archive });
  return dir;
}

const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
const percentile = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil((p / 100) * xs.length) - 1)];

function figures(times) {
  const tenth = Math.floor(times.length / 10);
  const first = mean(times.slice(0, tenth));
  const last = mean(times.slice(-tenth));
  const deciles = Array.from({ length: 10 }, (_, d) => percentile(times.slice(d * tenth, (d + 1) * tenth), 50));
  return { first, last, ratio: last / first, p99: percentile(times, 99), max: Math.max(...times), deciles };
}

const row = (name, f) =>
  `${name.padEnd(30)} first10% ${f.first.toFixed(3).padStart(8)} ms  last10% ${f.last.toFixed(3).padStart(8)} ms  ` +
  `last/first ${f.ratio.toFixed(2).padStart(6)}  p99 ${f.p99.toFixed(3).padStart(8)} ms  max ${f.max.toFixed(2).padStart(7)} ms`;

let scratch;
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--headless', '--no-sandbox', '--disable-gpu', '--js-flags=--expose-gc --no-flush-bytecode'] });
try {
  const builds = [];
  if (BASELINE) {
    scratch = baselineSource(BASELINE);
    builds.push({ label: `before (${BASELINE})`, ...(await bundle(`${scratch}/webapp/src`, 'AnswerBenchBefore')) });
  }
  builds.push({ label: 'after (working tree)', ...(await bundle(`${WEBAPP}/src`, 'AnswerBenchAfter')) });
  const page = await browser.newPage();
  // A cross-origin isolated page gets the fine clock: without it a piece
  // that takes less than a tenth of a millisecond reads as 0 or 0.1. The
  // page is served by the route alone, on an address that counts as secure.
  await page.route('http://localhost/answer-bench', (route) => route.fulfill({
    contentType: 'text/html',
    headers: { 'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp' },
    body: '<!doctype html><html><body></body></html>',
  }));
  await page.goto('http://localhost/answer-bench');
  if (!(await page.evaluate(() => window.crossOriginIsolated))) throw new Error('the bench page is not cross-origin isolated');
  for (const b of builds) {
    await page.addStyleTag({ content: b.style });
    await page.addScriptTag({ content: b.script });
  }
  const measures = [];
  for (const answer of ANSWERS) {
    for (const b of builds) {
      for (const variant of ['incremental', 'splitter']) measures.push({ answer, build: b, variant });
    }
    if (answer.whole) measures.push({ answer, build: builds.at(-1), variant: 'whole' });
  }
  for (const answer of ANSWERS) {
    console.log(`${answer.name}: ${answer.pieces.length} pieces, ${answer.pieces.join('').length} characters`);
  }
  console.log(`${RUNS} timed runs of each, alternating; "incremental" and "whole" are the whole commit, "splitter" the splitter's update and tail parse`);
  // One untimed run of the start of each first, so the timed runs do not
  // carry the compiler's work.
  for (const m of measures) {
    await page.evaluate(([name, p, v]) => { window[name].run(p, v); }, [m.build.name, m.answer.pieces.slice(0, 600), m.variant]);
    m.times = [];
  }
  for (let r = 1; r <= RUNS; r++) {
    for (const m of measures) {
      // Each run starts without the garbage of the one before, once the
      // collector's background work has settled; the collection keeps
      // compiled code (no bytecode flushing), so no run recompiles.
      const times = await page.evaluate(async ([name, p, v]) => {
        window.gc();
        await new Promise((settle) => setTimeout(settle, 1500));
        return window[name].run(p, v);
      }, [m.build.name, m.answer.pieces, m.variant]);
      m.times.push(times);
      console.log(`run ${r} ${row(`${m.answer.name} ${m.variant} ${m.build.label.split(' ')[0]}`, figures(times))}`);
    }
  }
  console.log('all runs, per piece index pooled (p99 and max over every piece of every run):');
  for (const m of measures) {
    const all = m.times.flat();
    const pooled = m.times[0].map((_, i) => mean(m.times.map((times) => times[i])));
    m.figures = { ...figures(pooled), p99: percentile(all, 99), max: Math.max(...all) };
    console.log(`  ${row(`${m.answer.name} ${m.variant} ${m.build.label.split(' ')[0]}`, m.figures)}`);
    console.log(`  ${''.padEnd(30)} median per tenth: ${m.figures.deciles.map((d) => d.toFixed(2)).join(' ')} ms`);
  }
  const find = (answer, variant, b) => measures.find((m) => m.answer === answer && m.variant === variant && m.build === b);
  const after = builds.at(-1);
  for (const answer of ANSWERS) {
    if (answer.whole) {
      const ratio = find(answer, 'whole', after).figures.last / find(answer, 'incremental', after).figures.last;
      console.log(`${answer.name}: whole-text last10% / incremental last10%: ${ratio.toFixed(1)}x`);
    }
    if (!BASELINE) continue;
    for (const variant of ['incremental', 'splitter']) {
      const [was, now] = builds.map((b) => find(answer, variant, b).figures);
      console.log(`${answer.name} ${variant}: p99 ${was.p99.toFixed(3)} -> ${now.p99.toFixed(3)} ms (after/before ${(now.p99 / was.p99).toFixed(2)}), ` +
        `last10% ${was.last.toFixed(3)} -> ${now.last.toFixed(3)} ms (after/before ${(now.last / was.last).toFixed(2)})`);
    }
  }
  // One frame at 60 Hz, and how far the last tenth may be from the first.
  const FRAME_MS = 16.7;
  const FLAT = 1.5;
  console.log(`\nlast/first tenth (at most ${FLAT}) and p99 (the whole commit within ${FRAME_MS} ms):`);
  console.log(`${'row'.padEnd(22)}${builds.map((b) => `${b.label.split(' ')[0]} last/first  p99 ms`.padStart(28)).join('')}`);
  for (const answer of ANSWERS) {
    for (const variant of ['incremental', 'splitter']) {
      const cells = builds.map((b) => {
        const f = find(answer, variant, b).figures;
        return `${f.ratio.toFixed(2).padStart(17)}${f.p99.toFixed(3).padStart(11)}`;
      });
      const f = find(answer, variant, after).figures;
      const ok = f.ratio <= FLAT && (variant !== 'incremental' || f.p99 <= FRAME_MS);
      console.log(`${`${answer.name} ${variant}`.padEnd(22)}${cells.join('')}  ${ok ? 'ok' : 'OVER'}`);
    }
  }
} finally {
  await browser.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
}
