// Energy-based speech detection over 16-bit little-endian mono PCM.
// Times are audio time (samples received at the stream's rate), never wall
// time, so the same audio always gives the same events.

export const WINDOW_MS = 20;

export const DEFAULT_SPEECH_SETTINGS = Object.freeze({
  speechThreshold: 0.02, // RMS of a 20 ms window, full scale = 1.0 (about -34 dBFS)
  hangoverMs: 300, // silence that ends a spoken segment
  utteranceEndMs: 1000, // silence after the last speech that ends the utterance
  interimMs: 400, // spacing of interim results while speech lasts
});

const windowsFor = (ms) => Math.max(1, Math.ceil(ms / WINDOW_MS));

export class SpeechDetector {
  // Events returned by push() and flush(), in audio order (times in seconds):
  //   { type: 'speech-start', at }
  //   { type: 'interim', start, at }                 at = audio time so far
  //   { type: 'speech-end', start, end }             end = end of the last loud window
  //   { type: 'utterance-end', lastSpeechEnd }
  constructor({ sampleRate, ...settings }) {
    const s = { ...DEFAULT_SPEECH_SETTINGS, ...settings };
    this.windowSamples = Math.max(1, Math.round((sampleRate * WINDOW_MS) / 1000));
    this.windowSeconds = this.windowSamples / sampleRate;
    this.threshold = s.speechThreshold;
    this.hangoverWindows = windowsFor(s.hangoverMs);
    this.utteranceEndWindows = Math.max(this.hangoverWindows, windowsFor(s.utteranceEndMs));
    this.interimWindows = windowsFor(s.interimMs);

    this.windowIndex = 0; // windows completed so far
    this.partialCount = 0; // samples of the window being filled
    this.partialSquares = 0;
    this.inSpeech = false;
    this.segmentStart = 0; // window index
    this.lastLoud = -1; // window index of the last loud window
    this.nextInterim = 0;
    this.awaitingUtteranceEnd = false;
  }

  // pcm: a Buffer of whole 16-bit samples.
  push(pcm) {
    const events = [];
    for (let i = 0; i + 1 < pcm.length; i += 2) {
      const v = pcm.readInt16LE(i) / 32768;
      this.partialSquares += v * v;
      if (++this.partialCount === this.windowSamples) {
        const rms = Math.sqrt(this.partialSquares / this.windowSamples);
        this.partialCount = 0;
        this.partialSquares = 0;
        this.#window(rms >= this.threshold, events);
      }
    }
    return events;
  }

  // Ends a segment still in progress (the end of the stream).
  flush() {
    if (!this.inSpeech) return [];
    this.inSpeech = false;
    return [this.#endEvent()];
  }

  #time(windows) {
    return windows * this.windowSeconds;
  }

  #endEvent() {
    return { type: 'speech-end', start: this.#time(this.segmentStart), end: this.#time(this.lastLoud + 1) };
  }

  #window(loud, events) {
    const w = this.windowIndex++;
    if (loud) {
      if (!this.inSpeech) {
        this.inSpeech = true;
        this.awaitingUtteranceEnd = false;
        this.segmentStart = w;
        this.nextInterim = w + this.interimWindows;
        events.push({ type: 'speech-start', at: this.#time(w) });
      }
      this.lastLoud = w;
    } else {
      const silent = w - this.lastLoud;
      if (this.inSpeech && silent >= this.hangoverWindows) {
        this.inSpeech = false;
        this.awaitingUtteranceEnd = true;
        events.push(this.#endEvent());
      }
      if (this.awaitingUtteranceEnd && silent >= this.utteranceEndWindows) {
        this.awaitingUtteranceEnd = false;
        events.push({ type: 'utterance-end', lastSpeechEnd: this.#time(this.lastLoud + 1) });
      }
    }
    if (this.inSpeech && w + 1 >= this.nextInterim) {
      this.nextInterim += this.interimWindows;
      events.push({ type: 'interim', start: this.#time(this.segmentStart), at: this.#time(w + 1) });
    }
  }
}
