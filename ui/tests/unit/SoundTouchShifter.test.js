// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { SoundTouchShifter } from '../../src/audio/SoundTouchShifter.js';

function fakeContext() {
  return {
    sampleRate: 44100,
    createScriptProcessor() {
      const node = new EventTarget();
      node.connect = () => {};
      node.disconnect = () => {};
      return node;
    },
  };
}

function monoBuffer(frames, fill = () => 0) {
  const data = Float32Array.from({ length: frames }, (_, i) => fill(i));
  return { duration: frames / 44100, length: frames, numberOfChannels: 1, getChannelData: () => data };
}

// Asks the stage's node for one block, as the web view does, into an
// output that still holds the previous block's samples.
function renderBlock(shifter, size = 8192) {
  const channels = [new Float32Array(size).fill(9), new Float32Array(size).fill(9)];
  shifter.node.onaudioprocess({ outputBuffer: { getChannelData: (c) => channels[c] } });
  return channels[0];
}

const play = (shifter, detail) => shifter.node.dispatchEvent(new CustomEvent('play', { detail }));

describe('SoundTouchShifter', () => {
  it('off() really unsubscribes', () => {
    const shifter = new SoundTouchShifter(fakeContext(), monoBuffer(44100), 8192);
    const heard = vi.fn();
    shifter.on('play', heard);
    play(shifter, { percentagePlayed: 10 });
    shifter.off();
    play(shifter, { percentagePlayed: 20 });
    expect(heard.mock.calls).toEqual([[{ percentagePlayed: 10 }]]);
  });

  it('reads a fraction and reports a percentage of the source', () => {
    const shifter = new SoundTouchShifter(fakeContext(), monoBuffer(44100), 8192);
    shifter.percentagePlayed = 0.25;
    expect(shifter.sourceFrame).toBe(11025);
    expect(shifter.percentagePlayed).toBeCloseTo(25);
    expect(shifter.timePlayed).toBeCloseTo(0.25);
  });

  // One second whose first half is quiet (0.25) and second half loud
  // (0.75): a block's samples tell which half they came from. The stage
  // plays about 0.63 s of it, so the fourth block runs out.
  it.each([
    ['nothing moves: the rest is silence', () => {}, true, 'silent'],
    ['a pause and a seek (a stop): the rest is silence', (sh) => {
      sh.disconnect();
      sh.percentagePlayed = 0.1;
    }, false, 'silent'],
    ['a pause, a seek and a play (a loop\'s repeat): it goes on from there', (sh) => {
      sh.disconnect();
      sh.percentagePlayed = 0.1;
      sh.connect({});
    }, true, 'quiet'],
  ])('a block that runs out of source: %s', (_name, atEnd, connected, rest) => {
    const shifter = new SoundTouchShifter(fakeContext(), monoBuffer(44100, (i) => (i < 22050 ? 0.25 : 0.75)), 8192);
    shifter.connect({});
    const reports = [];
    shifter.on('play', (d) => {
      reports.push(d.percentagePlayed);
      if (d.percentagePlayed >= 99.9) atEnd(shifter);
    });
    let block;
    for (let i = 0; i < 8 && !reports.some((p) => p >= 99.9); i++) block = renderBlock(shifter);
    expect(reports.at(-1)).toBe(100);
    expect(shifter._connected).toBe(connected);
    const cut = block.findIndex((v) => Math.abs(v) < 1e-3);
    expect(cut).toBeGreaterThan(0);
    expect(block[cut - 1]).toBeCloseTo(0.75, 2);
    const tail = block.subarray(cut + 512);
    if (rest === 'silent') {
      expect(tail.every((v) => v === 0)).toBe(true);
    } else {
      // The fresh stage fades in over its 8 ms overlap, then plays the quiet half.
      expect(tail.every((v) => Math.abs(v - 0.25) < 0.01)).toBe(true);
      expect(shifter.sourceFrame).toBeGreaterThan(4410);
    }
  });
});
