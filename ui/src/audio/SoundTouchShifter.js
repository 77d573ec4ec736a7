import { PitchShifter } from 'soundtouchjs';

// The port's off() hands removeEventListener a fresh arrow function and so
// removes nothing; keep the wrapped listeners ourselves so off() really
// unsubscribes.
export class SoundTouchShifter extends PitchShifter {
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
