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
// How long the context keeps running after the player stops: a Play within
// it needs no new stream at the sound server, which a Play after a short
// pause would otherwise wait for.
export const SUSPEND_DELAY_MS = 10_000;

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
  _suspendTimer = null;
  _suspending = null;
  // The stage's node keeps the blocks it was given while it stands
  // disconnected and plays them first when connected again; after a move or
  // a new tempo or pitch while paused those are of the old spot.
  _stale = false;
  _pausedThisTask = false;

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
    queueMicrotask(() => {
      if (!this.isPlaying && !this._closed) this._suspend();
    });
  }

  async loadAudio(url) {
    const serial = ++this._loadSerial;
    this._dropShifter();
    if (!this.isPlaying) this._suspendLater();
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
    this._stale = false;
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
    this._cancelSuspend();
    // A pause, a move and a play inside one call (the loop's repeat at the
    // track's end) keep the stage: what it holds is what should come next.
    // Otherwise a fresh stage goes on from the first frame not heard: a seek
    // while paused put that at its target.
    if (this._stale && !this._pausedThisTask) {
      const heard = Math.min(1, Math.max(0, this.shifter.heardFrame / this.buffer.length));
      this._dropShifter();
      this.initShifter(heard);
    }
    this._stale = false;
    this.shifter.connect(this.gainNode);
    this.shifter.started(this.context.currentTime);
    this._resume();
    this.isPlaying = true;
    this._endIfExhausted();
  }

  // Also when already paused: a load and CLOSE start the delay afresh.
  pause() {
    if (this.isPlaying && this.shifter) {
      this.shifter.disconnect();
      this.shifter.stopped(this.context.currentTime);
      this.isPlaying = false;
      this._pausedThisTask = true;
      queueMicrotask(() => {
        this._pausedThisTask = false;
      });
    }
    if (!this.isPlaying) this._suspendLater();
  }

  // A running context renders silence while nothing plays and keeps its
  // stream open at the sound server: once the player has stayed stopped
  // for a while, it is suspended.
  _suspendLater() {
    this._cancelSuspend();
    if (this._closed) return;
    this._suspendTimer = setTimeout(() => {
      this._suspendTimer = null;
      if (!this.isPlaying && !this._closed) this._suspend();
    }, SUSPEND_DELAY_MS);
  }

  _cancelSuspend() {
    if (this._suspendTimer === null) return;
    clearTimeout(this._suspendTimer);
    this._suspendTimer = null;
  }

  _suspend() {
    const pending = Promise.resolve(this.context.suspend());
    this._suspending = pending;
    const done = () => {
      if (this._suspending === pending) this._suspending = null;
    };
    pending.then(done, done);
  }

  // Not awaited: a context made before any gesture may hold its resume back.
  // One asked while a suspend is still settling is asked again after it, so
  // the suspend cannot win.
  _resume() {
    this.context.resume();
    this._suspending?.then(() => {
      if (this.isPlaying && !this._closed) this.context.resume();
    }, () => {});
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
    } else {
      this._stale = true;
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
    const changed = ratio !== this._tempo;
    this._tempo = ratio;
    if (!this.shifter) return;
    this.shifter.tempo = ratio;
    this._resync(changed);
  }

  setPitch(semitones) {
    const pitch = 2 ** (semitones / 12);
    const changed = pitch !== this._pitch;
    this._pitch = pitch;
    if (!this.shifter) return;
    this.shifter.pitch = pitch;
    this._resync(changed);
  }

  // Whether playback from there can be heard at all: the stage never plays
  // the last STAGE_INPUT_FRAMES of the track.
  soundsFrom(seconds) {
    if (!this.buffer) return false;
    const fraction = Math.min(1, Math.max(0, seconds / this.buffer.duration));
    return this.buffer.length - Math.floor(fraction * this.buffer.length) >= STAGE_INPUT_FRAMES;
  }

  _resync(changed) {
    if (changed && !this.isPlaying) this._stale = true;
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
    this._cancelSuspend();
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
