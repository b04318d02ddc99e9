import { describe, expect, it } from 'vitest';
import type { AudioStatusPayload } from '../shell/events';
import { CaptureBook, FINAL_REPORT_WAIT_MS, GAVE_UP_LINE, type BookClock } from './captureBook';

// A clock that moves only when a row says so.
function testClock() {
  let now = 0;
  const timers = new Set<{ at: number; fire: () => void }>();
  const logs: string[] = [];
  const clock: BookClock = {
    arm: (ms, fire) => {
      const timer = { at: now + ms, fire };
      timers.add(timer);
      return timer;
    },
    cancel: (handle) => timers.delete(handle as { at: number; fire: () => void }),
    log: (line) => logs.push(line),
  };
  const wait = (ms: number) => {
    now += ms;
    for (const timer of [...timers].sort((a, b) => a.at - b.at)) {
      if (timer.at > now) break;
      timers.delete(timer);
      timer.fire();
    }
  };
  return { clock, wait, logs, armed: () => timers.size };
}

// The window's side of a start: 'start' is one in a single-audio mode,
// 'dual' one in the dual-audio mode; each begins recording at once.
type Step = 'start' | 'dual' | 'invoke' | 'accept' | 'fail' | 'stop' | 'gone' | { wait: number } | AudioStatusPayload;

function run(steps: readonly Step[]) {
  const { clock, wait, logs, armed } = testClock();
  const book = new CaptureBook(clock);
  let attempt = 0;
  let shown: AudioStatusPayload | null = null;
  let began = 0;
  const outcome = (step: Step): string => {
    if (step === 'start' || step === 'dual') {
      attempt = book.beginStart();
      book.recordingOn(step === 'dual');
      shown = null;
      return 'recording';
    }
    if (step === 'invoke') return book.startInvoked(attempt), 'invoked';
    if (step === 'accept') {
      const accepted = book.startAccepted(attempt);
      if (accepted.began) began += 1;
      return `owner:${accepted.owner}`;
    }
    if (step === 'fail') return book.startFailed(attempt) ? 'fail:shown' : 'fail:quiet';
    if (step === 'stop') {
      const stopped = book.stop();
      return stopped.ends ? (stopped.began ? 'stop:ends+began' : 'stop:ends') : 'stop';
    }
    if (step === 'gone') return book.windowGone() ? 'gone:stop' : 'gone';
    if ('wait' in step) return wait(step.wait), 'waited';
    const verdict = book.report(step, shown?.status === 'error');
    if (verdict.act === 'ignore') return 'ignored';
    shown = verdict.record;
    if (verdict.began) began += 1;
    return verdict.ends ? `ends:${verdict.record.message}` : 'shown';
  };
  const outcomes = steps.map(outcome);
  return { last: outcomes.at(-1), recording: book.recording, takesResults: book.takesResults, began, armed: armed(), logs };
}

const STOPPED = { status: 'stopped' } as const;
const STREAMING = { status: 'streaming' } as const;
const CONNECTING = { status: 'connecting' } as const;
const LOST = { status: 'error', message: 'Network connection lost - check your internet, then click Start to reconnect.' } as const;
const INACTIVE = { status: 'error', message: 'Session closed due to inactivity. Click Start to reconnect.' } as const;
const REPLACED = { status: 'error', message: 'This session was replaced by a newer one on your account.' } as const;
const UNREACHABLE = { status: 'error', message: "Can't reach the audio service - check your internet connection and try again." } as const;

// A start the back end accepted and that streams.
const RUNS = ['start', 'invoke', 'accept', STREAMING] as const;
const RUNS_DUAL = ['dual', 'invoke', 'accept', STREAMING] as const;

describe('capture session bookkeeping', () => {
  it.each([
    // A second report comes only after a microphone-side end.
    { name: 'system-audio side end, then the restart\'s own end within the wait',
      steps: [...RUNS_DUAL, INACTIVE, ...RUNS, { wait: 3000 }, UNREACHABLE],
      then: { last: `ends:${UNREACHABLE.message}`, recording: false } },
    { name: 'microphone side end, its stopped at 20 s, while the restart records',
      steps: [...RUNS_DUAL, LOST, ...RUNS, { wait: 20_000 }, STOPPED],
      then: { last: 'ignored', recording: true, takesResults: true } },
    { name: 'microphone side end, then the restart\'s own end, already its second report',
      steps: [...RUNS_DUAL, INACTIVE, STOPPED, ...RUNS, STOPPED],
      then: { last: `ends:Session ended unexpectedly - click Start to reconnect.`, recording: false } },
    // The wait exceeds the back end's longest close.
    { name: 'stopped, started again, its final report at 20 s',
      steps: [...RUNS, 'stop', ...RUNS, { wait: 20_000 }, STOPPED],
      then: { last: 'ignored', recording: true, takesResults: true, armed: 0 } },
    { name: 'stopped, started again, its final report just inside the wait',
      steps: [...RUNS_DUAL, 'stop', ...RUNS, { wait: FINAL_REPORT_WAIT_MS - 1 }, STOPPED],
      then: { last: 'ignored', recording: true } },
    { name: 'stopped, started again, a final report that never comes',
      steps: [...RUNS, 'stop', ...RUNS, { wait: FINAL_REPORT_WAIT_MS }, REPLACED],
      then: { last: `ends:${REPLACED.message}`, logs: [GAVE_UP_LINE] } },
    // Only a session that streamed takes over from the one before it.
    { name: 'an accepted start that cannot connect',
      steps: [...RUNS_DUAL, 'stop', STOPPED, 'dual', 'invoke', 'accept', CONNECTING, UNREACHABLE],
      then: { began: 1, recording: false } },
    { name: 'an accepted start stopped before it streamed',
      steps: [...RUNS_DUAL, 'stop', 'dual', 'invoke', 'accept', CONNECTING, 'stop'],
      then: { began: 1, last: 'stop:ends' } },
    { name: 'a start that streams before its start command returns',
      steps: ['dual', 'invoke', STREAMING, 'accept', 'stop'],
      then: { began: 1, last: 'stop:ends+began' } },
    { name: 'a start refused by the back end',
      steps: [...RUNS_DUAL, 'stop', 'dual', 'invoke', 'fail'],
      then: { began: 1, last: 'fail:shown', recording: false } },
    // No timer outlives the window.
    { name: 'signed out while the start command runs',
      steps: ['start', 'invoke', 'stop', 'gone', 'accept'],
      then: { last: 'owner:none', armed: 0 } },
    { name: 'signed out while a stopped session closes',
      steps: [...RUNS_DUAL, 'stop', LOST, 'gone'],
      then: { last: 'gone', armed: 0 } },
    // A session that ended before its start command returned needs no stop.
    { name: 'an end reported before the start command returns',
      steps: ['start', 'invoke', UNREACHABLE, 'accept', ...RUNS],
      then: { last: 'shown', takesResults: true, armed: 0 } },
    // An end report that cannot be this start's does not end it.
    { name: 'a report during the token check of a fresh page',
      steps: ['start', STOPPED],
      then: { last: 'ignored', recording: true } },
    { name: 'a microphone-side end, its stopped during the next token check',
      steps: [...RUNS_DUAL, INACTIVE, 'start', STOPPED],
      then: { last: 'ignored', recording: true } },
    // Both threads of a dual-audio session the user stopped may report.
    { name: 'End during an outage, both threads lost',
      steps: [...RUNS_DUAL, 'stop', ...RUNS, LOST, LOST],
      then: { last: 'ignored', recording: true, takesResults: true } },
    { name: 'End at a microphone close',
      steps: [...RUNS_DUAL, 'stop', ...RUNS, INACTIVE, STOPPED],
      then: { last: 'ignored', recording: true } },
    // A stopped session's report and results are its own.
    { name: 'a quick Start after End, the final report once it runs',
      steps: [...RUNS, 'stop', ...RUNS, STOPPED],
      then: { last: 'ignored', recording: true, takesResults: true } },
    { name: 'a quick Start after End, before the final report',
      steps: [...RUNS, 'stop', ...RUNS],
      then: { takesResults: false } },
    { name: 'an unexpected stopped of the session recording now',
      steps: [...RUNS, 'stop', ...RUNS, STOPPED, STOPPED],
      then: { last: 'ends:Session ended unexpectedly - click Start to reconnect.', recording: false } },
    // The window going stops the session it still owns.
    { name: 'the window goes while a session runs', steps: [...RUNS, 'gone'], then: { last: 'gone:stop' } },
    { name: 'the window goes after a stop', steps: [...RUNS, 'stop', 'gone'], then: { last: 'gone', armed: 0 } },
    // An error stays shown over the stopped that follows it.
    { name: 'an error, then stopped, while not recording',
      steps: [...RUNS, REPLACED, STOPPED],
      then: { last: 'ignored', recording: false } },
  ] as { name: string; steps: Step[]; then: Partial<ReturnType<typeof run>> }[])('$name', ({ steps, then }) => {
    expect(run(steps)).toMatchObject(then);
  });
});
