import { SoundTouchShifter, STAGE_INPUT_FRAMES } from './SoundTouchShifter.js';

// Plays one decoded track through the time-stretch stage and a fixed chain:
// gain -> low shelf -> peaking -> high shelf -> speakers. All calls run on
// the page's script thread; the stage's "play" events arrive from the
// script-processor callback on that same thread.
export const SHIFTER_BUFFER_SIZE = 8192;
export const LOW_SHELF_HZ = 320;
export const PEAK_HZ = 1000;
export const PEAK_Q = 0.5;
export const HIGH_SHELF_HZ = 3200;
export const END_PERCENT = 99.9;
export const RESYNC_TOLERANCE = 0.01;

function createAudioContext() {
  const Ctor = globalThis.AudioContext ?? globalThis.webkitAudioContext;
  return new Ctor();
}

export class AudioEngine {
  context = createAudioContext();
  buffer = null;
  shifter = null;
  gainNode = this.context.createGain();
  lowShelf = this.context.createBiquadFilter();
  peaking = this.context.createBiquadFilter();
  highShelf = this.context.createBiquadFilter();
  _tempo = 1;
  _pitch = 1;
  _currentPercentage = 0;
  isPlaying = false;
  onTimeUpdate = null;
  onEnd = null;

  _loadSerial = 0;
  _closed = false;

  constructor() {
    this.lowShelf.type = 'lowshelf';
    this.lowShelf.frequency.value = LOW_SHELF_HZ;
    this.peaking.type = 'peaking';
    this.peaking.frequency.value = PEAK_HZ;
    this.peaking.Q.value = PEAK_Q;
    this.highShelf.type = 'highshelf';
    this.highShelf.frequency.value = HIGH_SHELF_HZ;
    this.gainNode.connect(this.lowShelf);
    this.lowShelf.connect(this.peaking);
    this.peaking.connect(this.highShelf);
    this.highShelf.connect(this.context.destination);
    this._suspendUnlessPlaying();
  }

  async loadAudio(url) {
    const serial = ++this._loadSerial;
    this._dropShifter();
    const response = await fetch(url);
    const bytes = await response.arrayBuffer();
    // WebKitGTK never settles a decode of no bytes, and every later decode on
    // the same context waits behind it: the player would stop working.
    if (bytes.byteLength === 0) {
      throw new DOMException('The file is empty: there is no audio to decode', 'EncodingError');
    }
    const decoded = await this.context.decodeAudioData(bytes);
    if (serial !== this._loadSerial || this._closed) {
      return decoded.duration;
    }
    this.buffer = decoded;
    this.initShifter(0);
    return this.buffer.duration;
  }

  initShifter(start) {
    if (!this.buffer) return;
    const shifter = new SoundTouchShifter(this.context, this.buffer, SHIFTER_BUFFER_SIZE);
    shifter.tempo = this._tempo;
    shifter.pitch = this._pitch;
    shifter.percentagePlayed = start;
    this._currentPercentage = start;
    shifter.on('play', (detail) => this._handlePlay(detail));
    this.shifter = shifter;
  }

  _handlePlay(detail) {
    this._currentPercentage = detail.percentagePlayed / 100;
    this.onTimeUpdate?.(detail.timePlayed);
    if (detail.percentagePlayed >= END_PERCENT) {
      this._end();
    }
  }

  _end() {
    this.pause();
    this.onEnd?.();
  }

  play() {
    if (this.isPlaying || !this.shifter) return;
    this.shifter.connect(this.gainNode);
    this.context.resume();
    this.isPlaying = true;
    this._endIfExhausted();
  }

  pause() {
    if (!this.isPlaying || !this.shifter) return;
    this.shifter.disconnect();
    this.isPlaying = false;
    this._suspendUnlessPlaying();
  }

  // A running context renders silence while nothing plays and keeps its
  // stream open at the sound server, so it runs only while playing. Decided
  // once the current call has finished: a pause followed at once by a play
  // (the loop's restart at the end plays from inside onEnd) goes on unbroken.
  _suspendUnlessPlaying() {
    queueMicrotask(() => {
      if (!this.isPlaying && !this._closed) this.context.suspend();
    });
  }

  seek(seconds) {
    if (!this.buffer || !this.shifter) return;
    const fraction = Math.min(1, Math.max(0, seconds / this.buffer.duration));
    const wasPlaying = this.isPlaying;
    if (wasPlaying) this.shifter.disconnect();
    this.shifter.percentagePlayed = fraction;
    this._currentPercentage = fraction;
    if (wasPlaying) {
      this.shifter.connect(this.gainNode);
      this._endIfExhausted();
    }
  }

  // At the very end of the buffer no block can read anything, so the stage
  // would raise no further event and play silence for ever; end it as a
  // block at the end would, once the caller has finished its own updates.
  _endIfExhausted() {
    const shifter = this.shifter;
    if (shifter.sourceFrame < this.buffer.length) return;
    queueMicrotask(() => {
      if (this.isPlaying && this.shifter === shifter && shifter.sourceFrame >= this.buffer.length) {
        this._end();
      }
    });
  }

  setTempo(ratio) {
    this._tempo = ratio;
    if (!this.shifter) return;
    this.shifter.tempo = ratio;
    this._resync();
  }

  setPitch(semitones) {
    this._pitch = 2 ** (semitones / 12);
    if (!this.shifter) return;
    this.shifter.pitch = this._pitch;
    this._resync();
  }

  // Whether playback from there can be heard at all: the stage never plays
  // the last STAGE_INPUT_FRAMES of the track.
  soundsFrom(seconds) {
    if (!this.buffer) return false;
    const fraction = Math.min(1, Math.max(0, seconds / this.buffer.duration));
    return this.buffer.length - Math.floor(fraction * this.buffer.length) >= STAGE_INPUT_FRAMES;
  }

  _resync() {
    const p = this.shifter.percentagePlayed / 100;
    if (Math.abs(p - this._currentPercentage) > RESYNC_TOLERANCE) {
      this.shifter.percentagePlayed = this._currentPercentage;
    }
  }

  setVolume(gain) {
    this.gainNode.gain.value = gain;
  }

  setEQ(low, mid, high) {
    this.lowShelf.gain.value = low;
    this.peaking.gain.value = mid;
    this.highShelf.gain.value = high;
  }

  destroy() {
    if (this._closed) return;
    this.pause();
    this._dropShifter();
    this._closed = true;
    this.context.close();
  }

  _dropShifter() {
    if (!this.shifter) return;
    this.shifter.off();
    this.shifter.disconnect();
    this.shifter = null;
  }
}
