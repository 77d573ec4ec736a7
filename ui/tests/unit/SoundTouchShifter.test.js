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

function monoBuffer(frames) {
  const data = new Float32Array(frames);
  return { duration: frames / 44100, length: frames, numberOfChannels: 1, getChannelData: () => data };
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
});
