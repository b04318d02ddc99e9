import { act, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Session } from '../auth/authClient';
import { fakeSession } from '../auth/fakeAuthClient';
import { CAPTURE_SESSION_COMMANDS, createFakeTransport, type FakeTransport } from '../shell/fake';
import { setTransport } from '../shell/transport';
import { AppStateProvider } from '../state/AppState';
import { MODE_KEY } from '../state/storedSettings';
import { useInterviewAnalysis } from '../chat/analysis';
import { formatVelkQuestion, type ChatMessage } from '../conversation';
import { isVelkMode } from '../state/captureModes';
import { FINAL_REPORT_WAIT_MS, TOKEN_CHECK_LIMIT_MS, useCaptureSession, type CaptureSession } from './useCaptureSession';

// The token check and the start command answer when a test says so.
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const tokenChecks: ReturnType<typeof deferred<string>>[] = [];
vi.mock('../service/session', () => ({
  verifiedAuthToken: () => {
    const check = deferred<string>();
    tokenChecks.push(check);
    return check.promise;
  },
}));

const MODES = [
  { mode: 'interview', start: 'start_interview_deepgram', stop: 'stop_interview_deepgram' },
  { mode: 'velk-interview', start: 'start_velk_interview_deepgram', stop: 'stop_velk_interview_deepgram' },
] as const;

let transport: FakeTransport;
let startAnswers: ReturnType<typeof deferred<null>>[];

beforeEach(() => {
  tokenChecks.length = 0;
  startAnswers = [];
  const startCommand = () => {
    const answer = deferred<null>();
    startAnswers.push(answer);
    return answer.promise;
  };
  transport = createFakeTransport('main', {
    ...CAPTURE_SESSION_COMMANDS,
    start_interview_deepgram: startCommand,
    start_velk_interview_deepgram: startCommand,
  });
  setTransport(transport);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  setTransport(null);
  vi.restoreAllMocks();
  localStorage.clear();
});

function renderSession(mode: string) {
  localStorage.setItem(MODE_KEY, mode);
  const session = fakeSession() as unknown as Session;
  const wrapper = ({ children }: { children: ReactNode }) => <AppStateProvider session={session}>{children}</AppStateProvider>;
  return renderHook(() => useCaptureSession(), { wrapper });
}

type SessionHook = { result: { current: CaptureSession } };

const flush = () => act(async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
});
const invoked = (...names: string[]) => transport.calls.map((c) => c.cmd).filter((cmd) => names.includes(cmd));

// End reports of the back end.
const STOPPED = { status: 'stopped' } as const;
const LOST = { status: 'error', message: 'Network connection lost - check your internet, then click Start to reconnect.' } as const;
const INACTIVE = { status: 'error', message: 'Session closed due to inactivity. Click Start to reconnect.' } as const;
const REPLACED = { status: 'error', message: 'This session was replaced by a newer one on your account.' } as const;
const UNREACHABLE = { status: 'error', message: "Can't reach the audio service - check your internet connection and try again." } as const;
const STREAMING = { status: 'streaming', message: 'Listening' } as const;

// The results a session reports, and where the window shows each.
const SESSION_RESULTS = [
  { event: 'transcription-chunk', shown: 'transcript' },
  { event: 'deepgram-interim', shown: 'transcript' },
  { event: 'mic-transcription-chunk', shown: 'micTranscript' },
  { event: 'mic-interim', shown: 'micInterimDisplay' },
] as const;

async function startUntilTokenCheck(hook: SessionHook) {
  act(() => hook.result.current.onToggleRecord());
  await vi.waitFor(() => expect(tokenChecks).toHaveLength(1));
  expect(hook.result.current.isRecording).toBe(true);
}

async function runUntilStarted(hook: SessionHook) {
  await startUntilTokenCheck(hook);
  tokenChecks[0].resolve('token-1');
  await vi.waitFor(() => expect(startAnswers).toHaveLength(1));
  startAnswers[0].resolve(null);
  await flush();
}

// A session that runs, End interview, and Start again at once: the second
// start waits on its token check.
async function runStopAndStartAgain(hook: SessionHook) {
  await runUntilStarted(hook);
  act(() => hook.result.current.onStopInterview());
  act(() => hook.result.current.onToggleRecord());
  await vi.waitFor(() => expect(tokenChecks).toHaveLength(2));
}

describe.each(MODES)('a start in $mode mode', ({ mode, start, stop }) => {
  it('ends the error shown before it', async () => {
    const hook = renderSession(mode);
    act(() => transport.deliver('audio-status', { status: 'error', message: 'Session closed due to inactivity.' }));
    await startUntilTokenCheck(hook);
    expect(hook.result.current.audioStatus).toEqual({ status: 'idle' });
    act(() => hook.result.current.onStopInterview());
    tokenChecks[0].resolve('token-1');
    await flush();
    expect(hook.result.current.audioStatus.status).not.toBe('error');
  });

  it('stopped during the token check starts nothing when the check answers', async () => {
    const hook = renderSession(mode);
    await startUntilTokenCheck(hook);
    act(() => hook.result.current.onStopInterview());
    tokenChecks[0].resolve('token-1');
    await flush();
    expect(invoked(start, stop)).toEqual([stop]);
    expect(hook.result.current.isRecording).toBe(false);
    expect(hook.result.current.audioStatus.status).not.toBe('error');
  });

  it('stopped while the start command runs is stopped again once it has started', async () => {
    const hook = renderSession(mode);
    await startUntilTokenCheck(hook);
    tokenChecks[0].resolve('token-1');
    await vi.waitFor(() => expect(startAnswers).toHaveLength(1));
    act(() => hook.result.current.onStopInterview());
    startAnswers[0].resolve(null);
    await flush();
    expect(invoked(start, stop)).toEqual([start, stop, stop]);
  });

  // Until a start has invoked its start command it has no session, so no end
  // report can be its own: each of these belongs to a session gone before.
  it.each([
    { name: 'a fresh page after a session ran', before: [], during: [STOPPED] },
    { name: 'microphone error, then stopped', before: [INACTIVE], during: [STOPPED] },
    { name: 'two errors', before: [LOST], during: [LOST] },
  ])('is not ended during its token check by reports of an earlier session: $name', async ({ before, during }) => {
    const hook = renderSession(before.length ? 'velk-interview' : mode);
    if (before.length) {
      await runUntilStarted(hook);
      for (const report of before) act(() => transport.deliver('audio-status', report));
      expect(hook.result.current.isRecording).toBe(false);
      act(() => hook.result.current.onModeChange(mode));
    }
    act(() => hook.result.current.onToggleRecord());
    await vi.waitFor(() => expect(tokenChecks).toHaveLength(before.length ? 2 : 1));
    for (const report of during) act(() => transport.deliver('audio-status', report));
    tokenChecks.at(-1)!.resolve('token-2');
    await vi.waitFor(() => expect(startAnswers).toHaveLength(before.length ? 2 : 1));
    expect(transport.calls.filter((c) => c.args.authToken === 'token-2').map((c) => c.cmd)).toEqual([start]);
    startAnswers.at(-1)!.resolve(null);
    await flush();
    expect(hook.result.current.isRecording).toBe(true);
    expect(hook.result.current.audioStatus.status).not.toBe('error');
  });

  it.each(['during its token check', 'once it runs'])(
    'after a stop, is not ended by the stopped session\'s final report arriving %s',
    async (when) => {
      const hook = renderSession(mode);
      await runStopAndStartAgain(hook);
      const finalReportOfTheFirst = () => act(() => transport.deliver('audio-status', { status: 'stopped' }));
      if (when === 'during its token check') finalReportOfTheFirst();
      tokenChecks[1].resolve('token-2');
      await vi.waitFor(() => expect(startAnswers).toHaveLength(2));
      startAnswers[1].resolve(null);
      await flush();
      if (when === 'once it runs') finalReportOfTheFirst();
      expect(hook.result.current.isRecording).toBe(true);
      expect(invoked(start, stop)).toEqual([start, stop, start]);
      expect(hook.result.current.audioStatus.status).not.toBe('error');
      // A stopped that no stop of this page asked for still ends it.
      act(() => transport.deliver('audio-status', { status: 'stopped' }));
      expect(hook.result.current.isRecording).toBe(false);
      expect(hook.result.current.audioStatus.message).toBe('Session ended unexpectedly - click Start to reconnect.');
    },
  );

  // The stopped session reads its last results while it closes; they come
  // before its final report, and may reach a start made right after the stop.
  it.each(SESSION_RESULTS.filter((row) => mode === 'velk-interview' || !row.event.startsWith('mic-')))(
    'after a stop, takes no $event of the stopped session',
    async ({ event, shown }) => {
      const hook = renderSession(mode);
      await runStopAndStartAgain(hook);
      act(() => transport.deliver(event, 'thanks, that was my last question'));
      act(() => transport.deliver('audio-status', { status: 'stopped' }));
      expect(hook.result.current[shown]).toBe('');
      tokenChecks[1].resolve('token-2');
      await vi.waitFor(() => expect(startAnswers).toHaveLength(2));
      startAnswers[1].resolve(null);
      await flush();
      act(() => transport.deliver(event, 'tell me about yourself'));
      expect(hook.result.current[shown]).toBe('tell me about yourself');
    },
  );

  it('overtaken by a newer start leaves that one alone', async () => {
    const hook = renderSession(mode);
    await startUntilTokenCheck(hook);
    act(() => hook.result.current.onStopInterview());
    act(() => hook.result.current.onToggleRecord());
    await vi.waitFor(() => expect(tokenChecks).toHaveLength(2));
    tokenChecks[1].resolve('token-new');
    await vi.waitFor(() => expect(startAnswers).toHaveLength(1));
    startAnswers[0].resolve(null);
    tokenChecks[0].resolve('token-old');
    await flush();
    expect(transport.calls.filter((c) => c.cmd === start).map((c) => c.args.authToken)).toEqual(['token-new']);
    expect(invoked(stop)).toEqual([stop]);
    expect(hook.result.current.isRecording).toBe(true);
  });

  it('failing after its stop shows nothing', async () => {
    const hook = renderSession(mode);
    await startUntilTokenCheck(hook);
    act(() => hook.result.current.onStopInterview());
    tokenChecks[0].reject(new Error('Your sign-in has expired - please sign in again.'));
    await flush();
    expect(hook.result.current.audioStatus.status).not.toBe('error');
  });

  // The window goes away on a sign-out, which stops the sessions first; a
  // start that got through meanwhile must not stream on without a window.
  it.each([
    { when: 'during its token check', commands: [] },
    { when: 'once it runs', commands: [start, stop] },
  ])('whose window goes away $when leaves no session running', async ({ when, commands }) => {
    const hook = renderSession(mode);
    if (when === 'once it runs') await runUntilStarted(hook);
    else await startUntilTokenCheck(hook);
    hook.unmount();
    tokenChecks[0].resolve('token-1');
    await flush();
    expect(invoked(start, stop)).toEqual(commands);
  });

  it('gives the token check 15 s, then shows the network text and starts nothing later', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    const hook = renderSession(mode);
    // No waitFor here: under fake timers it moves the clock itself.
    act(() => hook.result.current.onToggleRecord());
    await flush();
    expect(tokenChecks).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(TOKEN_CHECK_LIMIT_MS - 1));
    expect(hook.result.current.isRecording).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(hook.result.current.isRecording).toBe(false);
    expect(hook.result.current.audioStatus).toEqual({
      status: 'error',
      message: 'Could not start audio capture: No internet connection - check your network, then resend.',
    });
    tokenChecks[0].resolve('token-late');
    await flush();
    expect(invoked(start)).toEqual([]);
  });
});

// A dual-audio session, then an interview session started at once after it.
async function endDualAudioAndStartInterview(hook: SessionHook, ended: () => void) {
  await runUntilStarted(hook);
  act(ended);
  act(() => hook.result.current.onModeChange('interview'));
  act(() => hook.result.current.onToggleRecord());
  await vi.waitFor(() => expect(tokenChecks).toHaveLength(2));
  tokenChecks[1].resolve('token-2');
  await vi.waitFor(() => expect(startAnswers).toHaveLength(2));
  startAnswers[1].resolve(null);
  await flush();
  expect(invoked('start_interview_deepgram')).toEqual(['start_interview_deepgram']);
}

const deliverAll = (reports: readonly { status: string; message?: string }[]) => {
  for (const report of reports) act(() => transport.deliver('audio-status', report));
};

// Either thread of a dual-audio session may end it, and then both report.
describe.each([
  { ended: 'by End during an outage', byEnd: true, reports: [LOST, LOST] },
  { ended: 'by End at a microphone close', byEnd: true, reports: [INACTIVE, STOPPED] },
  { ended: 'from its microphone side', byEnd: false, reports: [INACTIVE, STOPPED] },
])('a dual-audio session ended $ended', ({ byEnd, reports }) => {
  it('does not end the interview session started right after it', async () => {
    const hook = renderSession('velk-interview');
    await endDualAudioAndStartInterview(hook, () => {
      if (byEnd) hook.result.current.onStopInterview();
      else transport.deliver('audio-status', reports[0]);
    });
    deliverAll(byEnd ? reports : reports.slice(1));
    deliverAll([{ status: 'streaming', message: 'Listening' }]);
    act(() => transport.deliver('transcription-chunk', 'Tell me about yourself. '));
    expect(hook.result.current.isRecording).toBe(true);
    expect(hook.result.current.audioStatus.status).toBe('streaming');
    expect(hook.result.current.transcript).toBe('Tell me about yourself. ');
  });
});

// A final report that never comes is given up after the longest close.
it.each([
  { name: 'a final report that never comes', reports: [], logged: true },
  { name: 'an error with no second report', reports: [LOST], logged: false },
])('after $name, the next session takes its results and its own end in time', async ({ reports, logged }) => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
  const hook = renderSession('velk-interview');
  await endDualAudioAndStartInterview(hook, () => {
    hook.result.current.onStopInterview();
    for (const report of reports) transport.deliver('audio-status', report);
  });
  await act(() => vi.advanceTimersByTimeAsync(FINAL_REPORT_WAIT_MS));
  act(() => transport.deliver('transcription-chunk', 'Tell me about yourself. '));
  expect(hook.result.current.transcript).toBe('Tell me about yourself. ');
  deliverAll([REPLACED]);
  expect(hook.result.current.isRecording).toBe(false);
  expect(hook.result.current.audioStatus).toEqual(REPLACED);
  const line = '[audio-status] No final report of a stopped session after 25 s - taking results again';
  expect(transport.calls.some((c) => c.cmd === 'debug_log' && c.args.msg === line)).toBe(logged);
});

// The analysis offer beside the capture session, as the chat panel wires them.
function renderWithAnalysis() {
  localStorage.setItem(MODE_KEY, 'velk-interview');
  const session = fakeSession() as unknown as Session;
  const wrapper = ({ children }: { children: ReactNode }) => <AppStateProvider session={session}>{children}</AppStateProvider>;
  const runPanelTurn = vi.fn<(content: string, model: string) => Promise<boolean>>(async () => true);
  const hook = renderHook(({ messages }: { messages: readonly ChatMessage[] }) => {
    const capture = useCaptureSession();
    const analysis = useInterviewAnalysis({
      messages, isStreaming: false, isRecording: capture.isRecording, startCount: capture.startCount,
      isVelkInterview: isVelkMode(capture.mode), velkFinalAnswer: capture.velkFinalAnswer, clearCount: 0, runPanelTurn,
    });
    return { ...capture, analysis };
  }, { wrapper, initialProps: { messages: [] as readonly ChatMessage[] } });
  return { hook, runPanelTurn };
}

async function acceptSecondStart() {
  tokenChecks[1].resolve('token-2');
  await vi.waitFor(() => expect(startAnswers).toHaveLength(2));
  startAnswers[1].resolve(null);
  await flush();
}

// Starts that never ran, or never streamed, leave the session that ended
// before for its analysis.
it.each([
  { name: 'refused by the back end', fail: async () => {
    tokenChecks[1].resolve('token-2');
    await vi.waitFor(() => expect(startAnswers).toHaveLength(2));
    startAnswers[1].reject('The previous audio session is still closing - wait a moment and click Start again.');
    await flush();
  } },
  { name: 'stopped during its token check', fail: async (hook: SessionHook) => {
    act(() => hook.result.current.onStopInterview());
    tokenChecks[1].resolve('token-2');
    await flush();
  } },
  { name: 'timed out on its token check', fail: async () => {
    await act(() => vi.advanceTimersByTimeAsync(TOKEN_CHECK_LIMIT_MS));
  } },
  { name: 'accepted, then unable to connect', fail: async () => {
    await acceptSecondStart();
    deliverAll([{ status: 'connecting' }, UNREACHABLE]);
  } },
  { name: 'accepted, then ended by End before it streamed', fail: async (hook: SessionHook) => {
    await acceptSecondStart();
    deliverAll([{ status: 'connecting' }]);
    act(() => hook.result.current.onStopInterview());
    deliverAll([STOPPED]);
  } },
])('a start $name keeps the offer of the session before it', async ({ fail }) => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
  const { hook, runPanelTurn } = renderWithAnalysis();
  await runUntilStarted(hook);
  deliverAll([STREAMING]);
  hook.rerender({ messages: [{ role: 'user', content: formatVelkQuestion('Why this team?', '') }, { role: 'assistant', content: 'Growth' }] });
  act(() => transport.deliver('mic-transcription-chunk', 'Because I like hard problems. '));
  act(() => hook.result.current.onStopInterview());
  deliverAll([STOPPED]);
  expect(hook.result.current.analysis.analysisOffered).toBe(true);
  act(() => hook.result.current.onToggleRecord());
  await vi.waitFor(() => expect(tokenChecks).toHaveLength(2));
  await fail(hook);
  expect(hook.result.current.isRecording).toBe(false);
  expect(hook.result.current.analysis.analysisOffered).toBe(true);
  act(() => hook.result.current.analysis.generateInterviewAnalysis());
  const [turn] = runPanelTurn.mock.calls[0];
  expect(turn).toContain('Q1: Why this team?\n');
  expect(turn).toContain('R1 (to Q1): Because I like hard problems.\n');
});

describe('a start in hands-free mode', () => {
  it('right after a stop, arms no automatic send on the stopped session\'s end of speech', async () => {
    const hook = renderSession('hands-free');
    await runStopAndStartAgain(hook);
    const send = vi.fn();
    hook.result.current.sendSource.route(send, () => {});
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    act(() => transport.deliver('speech-final', { confidence: 0.95, speaker: 0 }));
    act(() => transport.deliver('audio-status', { status: 'stopped' }));
    tokenChecks[1].resolve('token-2');
    await flush();
    expect(startAnswers).toHaveLength(2);
    startAnswers[1].resolve(null);
    await flush();
    // The interviewer starts the next question; nobody has paused yet.
    act(() => transport.deliver('deepgram-interim', 'Tell me about a time you'));
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(send).not.toHaveBeenCalled();
  });
});

// Under a fake clock: waitFor would move it.
async function startUnderFakeClock(hook: SessionHook) {
  const count = startAnswers.length;
  act(() => hook.result.current.onToggleRecord());
  await flush();
  tokenChecks.at(-1)!.resolve(`token-${count + 1}`);
  await flush();
  expect(startAnswers).toHaveLength(count + 1);
  startAnswers.at(-1)!.resolve(null);
  await flush();
  deliverAll([STREAMING]);
  expect(hook.result.current.isRecording).toBe(true);
}

const useFakeClock = () => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
type Later = { at: number; report: { status: string; message?: string }; recording: boolean };

// What follows an end, each at its time after the end, and whether the
// session started right after it still records then.
async function deliverLater(hook: SessionHook, later: readonly Later[]) {
  let now = 0;
  for (const { at, report, recording } of later) {
    await act(() => vi.advanceTimersByTimeAsync(at - now));
    now = at;
    deliverAll([report]);
    expect(hook.result.current.isRecording).toBe(recording);
    if (recording) {
      expect(hook.result.current.audioStatus).toEqual(STREAMING);
      act(() => transport.deliver('transcription-chunk', `words at ${at} ms `));
      expect(hook.result.current.transcript).toContain(`words at ${at} ms`);
    } else {
      expect(hook.result.current.audioStatus).toEqual(report);
    }
  }
}

// A dual-audio session ends by itself and the user clicks Start as told, in
// Interview mode, which its close does not hold up. A system-audio side end
// is reported once; a microphone side end is followed by the main thread's
// stopped, as late as the back end's longest close.
it.each([
  { name: 'system-audio side closed for inactivity, restart that cannot reach the service', first: INACTIVE,
    later: [{ at: 3000, report: UNREACHABLE, recording: false }] },
  { name: 'system-audio side lost, restart replaced', first: LOST,
    later: [{ at: 8000, report: REPLACED, recording: false }] },
  { name: 'system-audio side replaced, restart closed for inactivity', first: REPLACED,
    later: [{ at: 12_000, report: INACTIVE, recording: false }] },
  { name: 'microphone side closed for inactivity, restart that cannot reach the service', first: INACTIVE,
    later: [{ at: 20_000, report: STOPPED, recording: true }, { at: 21_000, report: UNREACHABLE, recording: false }] },
  { name: 'microphone side lost, restart replaced', first: LOST,
    later: [{ at: 18_000, report: STOPPED, recording: true }, { at: 19_000, report: REPLACED, recording: false }] },
])('a dual-audio session ended from its $name: the restart ends only by its own end', async ({ first, later }) => {
  useFakeClock();
  const hook = renderSession('velk-interview');
  await startUnderFakeClock(hook);
  deliverAll([first]);
  expect(hook.result.current.audioStatus).toEqual(first);
  act(() => hook.result.current.onModeChange('interview'));
  await startUnderFakeClock(hook);
  await deliverLater(hook, later);
});

// The final report of a stopped session comes as late as the back end's
// longest close, and the window waits a little longer than that.
describe.each(MODES)('a $mode session stopped and started again at once', ({ mode }) => {
  it.each([20_000, FINAL_REPORT_WAIT_MS - 1])('takes its final report at %i ms as that session\'s', async (at) => {
    useFakeClock();
    const hook = renderSession(mode);
    await startUnderFakeClock(hook);
    act(() => hook.result.current.onStopInterview());
    await startUnderFakeClock(hook);
    await deliverLater(hook, [{ at, report: STOPPED, recording: true }, { at: at + 1000, report: REPLACED, recording: false }]);
  });
});

describe.each(MODES)('a $mode start', ({ mode, stop }) => {
  // Log Out stops the session as the window's own stop, then the window goes;
  // nothing of it may wake up later.
  it.each(['token check', 'start command'])('signed out during its %s leaves nothing to run later', async (phase) => {
    useFakeClock();
    const hook = renderSession(mode);
    act(() => hook.result.current.onToggleRecord());
    await flush();
    if (phase === 'start command') {
      tokenChecks[0].resolve('token-1');
      await flush();
      expect(startAnswers).toHaveLength(1);
    }
    act(() => hook.result.current.onStopInterview());
    hook.unmount();
    startAnswers[0]?.resolve(null);
    await flush();
    // The session that started unowned is stopped twice: by Log Out and as unowned.
    expect(invoked(stop)).toEqual(phase === 'start command' ? [stop, stop] : [stop]);
    const settled = transport.calls.length;
    await act(() => vi.advanceTimersByTimeAsync(2 * FINAL_REPORT_WAIT_MS));
    expect(transport.calls.slice(settled)).toEqual([]);
    expect(console.error).not.toHaveBeenCalled();
  });
});
