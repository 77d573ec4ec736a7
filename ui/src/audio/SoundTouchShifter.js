import { PitchShifter } from 'soundtouchjs';

// The stage processes only while its input holds this many source frames, so
// the last of them at the end of a track are never heard.
export const STAGE_INPUT_FRAMES = 16384;

// The port's streaming player with a block renderer of our own, so that a
// block that runs out of source can go on from wherever its report moved the
// read position. The port's off() hands removeEventListener a fresh arrow
// function and so removes nothing; the wrapped listeners are kept here so
// off() really unsubscribes.
export class SoundTouchShifter extends PitchShifter {
  constructor(context, buffer, blockSize) {
    super(context, buffer, blockSize);
    this._blockSize = blockSize;
    this._samples = new Float32Array(blockSize * 2);
    this._connected = false;
    this._movedInBlock = false;
    this.node.onaudioprocess = (event) => this._renderBlock(event.outputBuffer);
  }

  // One block of output. Its report runs the listeners, which may pause,
  // seek and play again from inside it (a loop's repeat at the track's end):
  // a block cut short by the end then goes on from the new position, where
  // it would otherwise end in silence.
  _renderBlock(output) {
    const size = this._blockSize;
    let frames = this._filter.extract(this._samples, size);
    this._movedInBlock = false;
    this._report();
    if (frames < size && this._movedInBlock && this._connected) {
      frames += this._filter.extract(this._samples.subarray(frames * 2), size - frames);
    }
    const left = output.getChannelData(0);
    const right = output.getChannelData(1);
    for (let i = 0; i < frames; i++) {
      left[i] = this._samples[i * 2];
      right[i] = this._samples[i * 2 + 1];
    }
    left.fill(0, frames);
    right.fill(0, frames);
  }

  // "play" after each block that read something new.
  _report() {
    const before = this.timePlayed;
    this.sourcePosition = this._filter.sourcePosition;
    this.timePlayed = this.sourcePosition / this.sampleRate;
    if (this.timePlayed === before) return;
    const detail = {
      timePlayed: this.timePlayed,
      formattedTimePlayed: this.formattedTimePlayed,
      percentagePlayed: this.percentagePlayed,
    };
    this.node.dispatchEvent(new CustomEvent('play', { detail }));
  }

  get percentagePlayed() {
    return super.percentagePlayed;
  }

  set percentagePlayed(fraction) {
    super.percentagePlayed = fraction;
    this._movedInBlock = true;
  }

  connect(node) {
    super.connect(node);
    this._connected = true;
  }

  disconnect() {
    super.disconnect();
    this._connected = false;
  }

  on(eventName, callback) {
    const listener = (event) => callback(event.detail);
    this.listeners.push({ name: eventName, cb: callback, listener });
    this.node.addEventListener(eventName, listener);
  }

  off(eventName = null) {
    const keep = [];
    for (const entry of this.listeners) {
      if (eventName === null || entry.name === eventName) {
        this.node.removeEventListener(entry.name, entry.listener);
      } else {
        keep.push(entry);
      }
    }
    this.listeners = keep;
  }

  // Frames of the source taken in so far (the stage's read position).
  get sourceFrame() {
    return this._filter.sourcePosition;
  }
}
