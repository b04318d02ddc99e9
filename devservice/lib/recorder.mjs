// What the stand-in received, kept for tests: one record per audio connection
// and one entry per HTTP request. Waiters are re-checked on every change, so a
// test can wait for a condition instead of sleeping.

export class Recorder {
  constructor() {
    this.waiters = new Set();
    this.clear();
  }

  clear() {
    this.audio = [];
    this.requests = [];
    this.nextAudioId = 1;
    this.nextRequestId = 1;
    this.changed();
  }

  addAudio(fields) {
    const record = { id: this.nextAudioId++, ...fields };
    this.audio.push(record);
    this.changed();
    return record;
  }

  addRequest(fields) {
    const entry = { id: this.nextRequestId++, ...fields };
    this.requests.push(entry);
    this.changed();
    return entry;
  }

  snapshot() {
    return structuredClone({ audio: this.audio, requests: this.requests });
  }

  changed() {
    for (const waiter of this.waiters) {
      if (waiter.predicate(this)) waiter.settle(true);
    }
  }

  // Resolves true once predicate(recorder) holds, false after timeoutMs.
  waitFor(predicate, timeoutMs) {
    if (predicate(this)) return Promise.resolve(true);
    return new Promise((resolve) => {
      const waiter = {
        predicate,
        settle: (met) => {
          clearTimeout(timer);
          this.waiters.delete(waiter);
          resolve(met);
        },
      };
      const timer = setTimeout(() => waiter.settle(false), timeoutMs);
      this.waiters.add(waiter);
    });
  }

  cancelWaits() {
    for (const waiter of this.waiters) waiter.settle(false);
  }
}
