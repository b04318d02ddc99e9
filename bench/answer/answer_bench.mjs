// Streams a 4,000-piece Markdown answer into the answer row in headless
// Chromium, one piece per commit, and prints the commit times: the
// incremental Markdown against parsing the whole answer on every piece.
//   node bench/answer/answer_bench.mjs [runs]
import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

// Vite and Playwright are the front end's development dependencies.
const WEBAPP = resolve(import.meta.dirname, '../../webapp');
const require = createRequire(`${WEBAPP}/package.json`);
const { chromium } = require('playwright-core');
const { build } = await import(pathToFileURL(require.resolve('vite')).href);
const RUNS = Number(process.argv[2] ?? 3);
const PIECES = 4000;

// A long interview answer: headings, paragraphs with bold and code, lists,
// quotes and fenced code, cut into pieces the size of model tokens.
function answerPieces(count) {
  const sections = [];
  for (let s = 1; sections.join('').length < count * 5; s++) {
    sections.push(
      `## ${s}. Designing the ingestion layer\n\n`,
      `I would start with the **write path**: each event lands in \`kafka\` first, so a slow consumer never blocks the producers. `,
      `We partition by tenant so ordering holds per customer, and we keep about fifty terabytes hot.\n\n`,
      `- Back-pressure through bounded queues\n- Idempotent writes keyed by event id\n- Replays from the log after a failure\n\n`,
      `> The main trade-off is latency against cost: batching saves money but adds a second of delay.\n\n`,
      '```python\ndef handle(event):\n    if seen(event.id):\n        return\n    store(event)\n\n    ack(event)\n```\n\n',
      `1. Measure the p99 first\n2. Then tune the batch size\n3. Revisit the partition count\n\n`,
    );
  }
  const tokens = sections.join('').match(/\s*\S{1,4}|\s+/g);
  return tokens.slice(0, count);
}

async function bundle() {
  const output = await build({
    configFile: false,
    logLevel: 'error',
    root: WEBAPP,
    define: { 'process.env.NODE_ENV': '"production"' },
    resolve: { alias: [{ find: /^(react|react-dom|react-markdown)(\/.*)?$/, replacement: `${WEBAPP}/node_modules/$1$2` }] },
    build: {
      write: false,
      minify: true,
      lib: { entry: resolve(import.meta.dirname, 'page.tsx'), formats: ['iife'], name: 'AnswerBench', fileName: 'bench' },
    },
  });
  const files = (Array.isArray(output) ? output[0] : output).output;
  return {
    script: files.find((f) => f.type === 'chunk').code,
    style: files.filter((f) => f.type === 'asset' && f.fileName.endsWith('.css')).map((f) => f.source).join('\n'),
  };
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
  `${name.padEnd(12)} first10% ${f.first.toFixed(3).padStart(8)} ms  last10% ${f.last.toFixed(3).padStart(8)} ms  ` +
  `last/first ${f.ratio.toFixed(2).padStart(6)}  p99 ${f.p99.toFixed(3).padStart(8)} ms  max ${f.max.toFixed(2).padStart(7)} ms`;

const { script, style } = await bundle();
const pieces = answerPieces(PIECES);
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--headless', '--no-sandbox', '--disable-gpu', '--js-flags=--expose-gc --no-flush-bytecode'] });
try {
  const page = await browser.newPage();
  await page.setContent('<!doctype html><html><body></body></html>');
  await page.addStyleTag({ content: style });
  await page.addScriptTag({ content: script });
  console.log(`answer: ${pieces.length} pieces, ${pieces.join('').length} characters; ${RUNS} runs of each variant, alternating`);
  // One untimed run of each first, so the timed runs do not carry the compiler's work.
  await page.evaluate((p) => { window.AnswerBench.run(p, 'incremental'); window.AnswerBench.run(p, 'whole'); }, pieces);
  const all = { incremental: [], whole: [] };
  for (let r = 1; r <= RUNS; r++) {
    for (const variant of ['incremental', 'whole']) {
      // Each run starts without the garbage of the one before, once the
      // collector's background work has settled; the collection keeps
      // compiled code (no bytecode flushing), so neither run recompiles.
      const times = await page.evaluate(async ([p, v]) => {
        window.gc();
        await new Promise((settle) => setTimeout(settle, 1500));
        return window.AnswerBench.run(p, v);
      }, [pieces, variant]);
      all[variant].push(...times);
      console.log(`run ${r} ${row(variant, figures(times))}`);
    }
  }
  console.log('all runs, per piece index pooled:');
  for (const variant of ['incremental', 'whole']) {
    const perRun = all[variant].length / RUNS;
    const pooled = Array.from({ length: perRun }, (_, i) => mean(Array.from({ length: RUNS }, (_, r) => all[variant][r * perRun + i])));
    const f = figures(pooled);
    console.log(`      ${row(variant, { ...f, p99: percentile(all[variant], 99), max: Math.max(...all[variant]) })}`);
    console.log(`      ${variant.padEnd(12)} median per tenth: ${f.deciles.map((m) => m.toFixed(2)).join(' ')} ms`);
  }
  const inc = figures(all.incremental);
  const whole = figures(all.whole);
  console.log(`whole-text last10% / incremental last10%: ${(whole.last / inc.last).toFixed(1)}x`);
} finally {
  await browser.close();
}
