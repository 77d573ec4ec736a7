// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { loopEndStep } from '../../src/player/usePlayback.js';

const range = { start: 2, end: 6 };

describe('loopEndStep', () => {
  // t null: the engine reports the end of the track.
  it.each([
    ['no selection: positions only move the view', 5, null, true, false, { action: 'none' }],
    ['inside the range', 5.9, range, true, false, { action: 'none' }],
    ['the range end, LOOP off: stop there', 6, range, true, false, { action: 'stop', at: 6 }],
    ['past the range end, LOOP off', 6.2, range, true, false, { action: 'stop', at: 6 }],
    ['past the range end, LOOP on: back to its start', 6.2, range, true, true, { action: 'jump', at: 2 }],
    ['past the range end while paused', 6.2, range, false, true, { action: 'none' }],
    ['track end without a selection', null, null, true, true, { action: 'rewind', at: 0 }],
    ['track end, LOOP off', null, { start: 7, end: 10 }, true, false, { action: 'rewind', at: 0 }],
    ['track end, LOOP on over a range that reaches it: repeat', null, { start: 7, end: 10 }, true, true, { action: 'restart', at: 7 }],
    ['track end, LOOP on, not playing', null, { start: 7, end: 10 }, false, true, { action: 'rewind', at: 0 }],
    ['track end, LOOP on over a range nothing of which is heard', null, { start: 9.8, end: 10 }, true, true,
      { action: 'rewind', at: 0 }, false],
  ])('%s', (_name, t, selection, playing, loop, want, repeatable = true) => {
    expect(loopEndStep(t, { selection, playing, loop, repeatable })).toEqual(want);
  });
});
