import { PitchShifter } from 'soundtouchjs';
import { HeardTimeline } from './HeardTimeline.js';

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
    this._inBlock = null;
    this._timeline = new HeardTimeline(blockSize, context.sampleRate);
    // Where the event has no playbackTime, it is what the platform would
    // have given: a block after the time the callback runs.
    this.node.onaudioprocess = (event) =>
      this._renderBlock(event.outputBuffer, event.playbackTime ?? context.currentTime + blockSize / context.sampleRate);
  }

  // One block of output. Its report runs the listeners, which may pause,
  // seek and play again from inside it (a loop's repeat at the track's end):
  // a block cut short by the end then goes on from the new position, where
  // it would otherwise end in silence.
  _renderBlock(output, playbackTime) {
    const size = this._blockSize;
    let from = this.outputFrame;
    let frames = this._filter.extract(this._samples, size);
    const spans = [{ at: 0, frames, from, to: this.outputFrame }];
    this._movedInBlock = false;
    this._inBlock = frames;
    try {
      this._report();
    } finally {
      this._inBlock = null;
    }
    if (frames < size && this._movedInBlock && this._connected) {
      from = this.outputFrame;
      const more = this._filter.extract(this._samples.subarray(frames * 2), size - frames);
      spans.push({ at: frames, frames: more, from, to: this.outputFrame });
      frames += more;
    }
    this._timeline.rendered(spans, playbackTime);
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
    this._timeline?.moved(this.sourceFrame, this._inBlock ?? 0);
  }

  // Connected or disconnected at context time t.
  started(t) {
    this._timeline.start(t);
  }

  stopped(t) {
    this._timeline.stop(t);
  }

  // The first frame not heard as of the last stop, or where the stage last
  // moved to since.
  get heardFrame() {
    return this._timeline.heard();
  }

  // The track frame that the next frame taken from the stage comes from:
  // the read position less what the stage holds, each buffer at its own
  // scale. SoundTouch orders its two steps by the rate: the transposition
  // first when it lowers the pitch, the stretch first when it raises it.
  // The stretch plays each of its sequences at the speed of its input and
  // starts the next where the tempo and the best overlap put it, so the
  // frame heard strays from this line by up to a sequence's drift plus the
  // seek window; once it has output something, it is taken at the middle.
  get outputFrame() {
    const st = this._soundtouch;
    const filter = this._filter;
    const rate = st.rate;
    const stretchTempo = st.tempo;
    const pending = filter.outputBuffer.frameCount - filter.outputBufferPosition;
    let frame = filter.sourcePosition - st.inputBuffer.frameCount -
      st._intermediateBuffer.frameCount * (rate > 1 ? stretchTempo : rate) -
      pending * rate * stretchTempo;
    const stretch = st.stretch;
    if (stretch.midBuffer !== null) {
      const drift = (1 - stretchTempo) * (stretch.seekWindowLength - stretch.overlapLength);
      frame += ((stretch.seekLength + drift) / 2) * (rate > 1 ? 1 : rate);
    }
    return frame;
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
