import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { SpeechDetector } from '../lib/speech.mjs';
import { pcm } from './helpers.mjs';

const SETTINGS = { speechThreshold: 0.02, hangoverMs: 300, utteranceEndMs: 1000, interimMs: 400 };
const burst = (kind, amplitude = 0.3) => [
  { ms: 500, kind: 'silence' },
  { ms: 1000, kind, amplitude },
  { ms: 1500, kind: 'silence' },
];

function run(sampleRate, segments, chunkBytes, settings = SETTINGS) {
  const detector = new SpeechDetector({ sampleRate, ...settings });
  const audio = pcm(sampleRate, segments);
  const events = [];
  for (let at = 0; at < audio.length; at += chunkBytes) events.push(...detector.push(audio.subarray(at, at + chunkBytes)));
  return { events, detector };
}

const rounded = (events) => events.map((e) => Object.fromEntries(Object.entries(e).map(([k, v]) => [k, typeof v === 'number' ? Math.round(v * 100) / 100 : v])));

describe('speech detection', () => {
  // The same burst gives the same events at every rate the app sends, whatever the message size.
  const expected = [
    { type: 'speech-start', at: 0.5 },
    { type: 'interim', start: 0.5, at: 0.9 },
    { type: 'interim', start: 0.5, at: 1.3 },
    { type: 'interim', start: 0.5, at: 1.7 },
    { type: 'speech-end', start: 0.5, end: 1.5 },
    { type: 'utterance-end', lastSpeechEnd: 1.5 },
  ];
  for (const [sampleRate, chunkBytes] of [[16000, 3200], [16000, 998], [8000, 1600], [44100, 8820], [48000, 4002]]) {
    for (const kind of ['tone', 'noise']) {
      test(`${kind} burst at ${sampleRate} Hz in ${chunkBytes}-byte messages`, () => {
        assert.deepEqual(rounded(run(sampleRate, burst(kind), chunkBytes).events), expected);
      });
    }
  }

  const quiet = [
    ['silence only', [{ ms: 2000, kind: 'silence' }]],
    ['noise below the threshold', [{ ms: 2000, kind: 'noise', amplitude: 0.01 }]],
  ];
  for (const [name, segments] of quiet) {
    test(`${name} gives no events`, () => assert.deepEqual(run(16000, segments, 3200).events, []));
  }

  test('a pause shorter than the hangover keeps one segment', () => {
    const { events } = run(16000, [
      { ms: 200, kind: 'tone' }, { ms: 200, kind: 'silence' }, { ms: 200, kind: 'tone' }, { ms: 1200, kind: 'silence' },
    ], 3200);
    assert.deepEqual(events.filter((e) => e.type !== 'interim').map((e) => e.type), ['speech-start', 'speech-end', 'utterance-end']);
    assert.equal(rounded(events).find((e) => e.type === 'speech-end').end, 0.6);
  });

  test('new speech before the utterance end starts a segment without an utterance end between', () => {
    const { events } = run(16000, [
      { ms: 300, kind: 'tone' }, { ms: 500, kind: 'silence' }, { ms: 300, kind: 'tone' }, { ms: 1200, kind: 'silence' },
    ], 3200);
    assert.deepEqual(events.filter((e) => e.type !== 'interim').map((e) => e.type),
      ['speech-start', 'speech-end', 'speech-start', 'speech-end', 'utterance-end']);
  });

  test('flush ends a segment in progress and nothing else', () => {
    const { events, detector } = run(16000, [{ ms: 200, kind: 'silence' }, { ms: 200, kind: 'tone' }], 3200);
    assert.deepEqual(events.map((e) => e.type), ['speech-start']);
    assert.deepEqual(rounded(detector.flush()), [{ type: 'speech-end', start: 0.2, end: 0.4 }]);
    assert.deepEqual(detector.flush(), []);
  });
});
