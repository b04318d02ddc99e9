import type { AudioStatusPayload } from '../shell/events';

export const SESSION_ENDED_MESSAGE = 'Session ended unexpectedly - click Start to reconnect.';

// Must exceed the back end's longest time from a stop to the final report
// (a connection attempt on each resolved address, then TLS and the upgrade).
export const FINAL_REPORT_WAIT_MS = 25_000;

export const GAVE_UP_LINE = `[audio-status] No final report of a stopped session after ${FINAL_REPORT_WAIT_MS / 1000} s - taking results again`;

// The book's only way to time: the window's timers, or a test's clock.
export interface BookClock {
  arm(ms: number, fire: () => void): unknown;
  cancel(handle: unknown): void;
  log(line: string): void;
}

// What the window does with a status report.
export type ReportVerdict =
  // Not shown: it belongs to a session gone before this start, or comes
  // before this start could have a session, or would hide the error shown.
  | { act: 'ignore'; line: string }
  // Shown. `ends`: it ends the session recording now. `began`: the session
  // recording now has begun streaming with it.
  | { act: 'show'; record: AudioStatusPayload; ends: boolean; began: boolean };

const isEndReport = (payload: AudioStatusPayload) => payload.status === 'stopped' || payload.status === 'error';

const IGNORE_EARLIER = { act: 'ignore', line: '[audio-status] Ignoring the end of a session stopped before this start' } as const;
const IGNORE_BEFORE_INVOKE = { act: 'ignore', line: '[audio-status] Ignoring an end reported before this start invoked its session' } as const;
const KEEP_ERROR = { act: 'ignore', line: '[audio-status] Ignoring stopped/idle - error still active' } as const;

interface Due { dualAudio: boolean; expiry: unknown }
// The dual-audio session's second report: only a microphone-side end
// has one, a `stopped` or the same error again from the other thread.
interface Second { message: string | undefined; expiry: unknown }

// The capture session's bookkeeping, over the window's commands and the back
// end's reports: which start is current, whether it has a session, which
// final reports are still due from sessions stopped before, and when to
// stop waiting for them.
export class CaptureBook {
  private attempt = 0;
  private recordingNow = false;
  private dualAudio = false;
  // The current start has invoked its start command: before that no session
  // of it exists, so no end report can be its.
  private invoked = false;
  // The back end runs a session this window owns and has not reported its end.
  private live = false;
  private streamed = false;
  private began = false;
  // A start whose session reported its end before its start command
  // returned: that session needs no stop and sends no final report.
  private endedEarly = 0;
  private due: Due[] = [];
  private second: Second | undefined;
  private gone = false;

  constructor(private readonly clock: BookClock) {}

  get recording(): boolean {
    return this.recordingNow;
  }

  // Transcript events count only while recording and no stopped session
  // can still read its last results.
  get takesResults(): boolean {
    return this.recordingNow && this.due.length === 0;
  }

  // A start, from before its permission check: a stop, a newer start or the
  // window going away makes it stale.
  beginStart(): number {
    return ++this.attempt;
  }

  isCurrent(attempt: number): boolean {
    return attempt === this.attempt && !this.gone;
  }

  wanted(attempt: number): boolean {
    return this.isCurrent(attempt) && this.recordingNow;
  }

  recordingOn(dualAudio: boolean): void {
    this.recordingNow = true;
    this.dualAudio = dualAudio;
    this.invoked = false;
    this.streamed = false;
    this.began = false;
  }

  startInvoked(attempt: number): void {
    if (this.wanted(attempt)) this.invoked = true;
  }

  // The start command returned. Owner 'none': the start went stale while the
  // command ran, so its session must be stopped; 'ended': the session has
  // reported its end already; `began` as in a verdict.
  startAccepted(attempt: number): { owner: 'window' | 'none' | 'ended'; began: boolean } {
    if (this.endedEarly === attempt) return { owner: 'ended', began: false };
    if (!this.wanted(attempt)) {
      this.expectFinalReport(this.dualAudio);
      return { owner: 'none', began: false };
    }
    this.live = true;
    return { owner: 'window', began: this.beginIfStreamed() };
  }

  // A failed token check or start command: true when it is shown.
  startFailed(attempt: number): boolean {
    if (!this.wanted(attempt)) return false;
    this.recordingNow = false;
    return true;
  }

  // The user's stop. `ends`: it ends a session that will report its end;
  // `began`: that session had begun, so what it heard last is its answer.
  stop(): { ends: boolean; began: boolean } {
    this.attempt += 1;
    this.recordingNow = false;
    const result = { ends: this.live, began: this.live && this.began };
    if (this.live) this.expectFinalReport(this.dualAudio);
    this.live = false;
    return result;
  }

  // The window goes: the session it still owns is stopped (true), and
  // nothing waits for reports any more.
  windowGone(): boolean {
    const owned = this.live;
    this.attempt += 1;
    this.live = false;
    this.recordingNow = false;
    this.gone = true;
    for (const due of this.due.splice(0)) this.clock.cancel(due.expiry);
    this.clearSecond();
    return owned;
  }

  windowBack(): void {
    this.gone = false;
  }

  report(payload: AudioStatusPayload, errorShown: boolean): ReportVerdict {
    let began = false;
    if (isEndReport(payload)) {
      if (this.endsEarlierSession(payload)) {
        if (this.recordingNow) return IGNORE_EARLIER;
      } else if (this.recordingNow && !this.invoked) {
        return IGNORE_BEFORE_INVOKE;
      } else {
        if (this.recordingNow && !this.live) this.endedEarly = this.attempt;
        this.live = false;
      }
    } else if (payload.status === 'streaming' && this.recordingNow && this.invoked) {
      this.streamed = true;
      began = this.beginIfStreamed();
    }
    if (payload.status === 'stopped' && errorShown) return KEEP_ERROR;
    const ends = isEndReport(payload) && this.recordingNow;
    const record: AudioStatusPayload = payload.status === 'stopped' && ends ? { status: 'error', message: SESSION_ENDED_MESSAGE } : payload;
    if (ends) {
      this.recordingNow = false;
      if (payload.status === 'error' && this.dualAudio) this.expectSecondReport(payload.message);
    }
    return { act: 'show', record, ends, began };
  }

  private beginIfStreamed(): boolean {
    if (!this.live || !this.streamed || this.began) return false;
    this.began = true;
    return true;
  }

  private expectFinalReport(dualAudio: boolean): void {
    if (this.gone) return;
    const due: Due = {
      dualAudio,
      expiry: this.clock.arm(FINAL_REPORT_WAIT_MS, () => {
        this.due = this.due.filter((entry) => entry !== due);
        this.clock.log(GAVE_UP_LINE);
      }),
    };
    this.due.push(due);
  }

  private expectSecondReport(message: string | undefined): void {
    if (this.gone) return;
    this.clearSecond();
    const second: Second = {
      message,
      expiry: this.clock.arm(FINAL_REPORT_WAIT_MS, () => {
        if (this.second === second) this.second = undefined;
      }),
    };
    this.second = second;
  }

  private clearSecond(): void {
    if (this.second) this.clock.cancel(this.second.expiry);
    this.second = undefined;
  }

  // Whether an end report is that of a session which has ended already.
  private endsEarlierSession(payload: AudioStatusPayload): boolean {
    const due = this.due.shift();
    if (due) {
      this.clock.cancel(due.expiry);
      if (due.dualAudio && payload.status === 'error') this.expectSecondReport(payload.message);
      return true;
    }
    const second = this.second;
    if (!second || !(payload.status === 'stopped' || payload.message === second.message)) return false;
    this.clearSecond();
    return true;
  }
}
