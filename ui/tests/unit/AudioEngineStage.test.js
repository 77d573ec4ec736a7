// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const { AudioEngine, SUSPEND_DELAY_MS } = await import('../../src/audio/AudioEngine.js');

// The engine on a real time-stretch stage, in a context that renders like the
// web view's: a clock that moves in quanta only when the test renders, and a
// script-processor node that plays one of its two blocks while its callback
// fills the other, so that it starts with two silent blocks and keeps both,
// and its place in them, while it is disconnected. What the context rendered
// is what was heard.
const RATE = 44100;
const QUANTUM = 128;
const SECONDS = 20;
// The left channel tells the track frame it came from (frame + 1, so that
// silence is 0); the right one is a sweep, as music would be, which is what
// the stretch matches its overlaps on.
const SCALE = 2 ** 24;
// How far the frame heard strays from where the stage's buffers put it: the
// stretch plays each sequence at the speed of its input and moves between
// them by the tempo and the best overlap. Measured over 40 blocks of this
// sweep, the most at 1.5x: -1316..1589 frames.
const STRETCH_SLACK = 1800;

const ramp = (() => {
  const left = new Float32Array(RATE * SECONDS);
  const right = new Float32Array(RATE * SECONDS);
  for (let i = 0; i < left.length; i++) {
    const t = i / RATE;
    left[i] = (i + 1) / SCALE;
    right[i] = 0.5 * Math.sin(2 * Math.PI * (300 * t + 25 * t * t));
  }
  return {
    duration: SECONDS,
    length: left.length,
    sampleRate: RATE,
    numberOfChannels: 2,
    getChannelData: (c) => (c ? right : left),
  };
})();

class FakeScriptNode extends EventTarget {
  constructor(context, size) {
    super();
    this.context = context;
    this.size = size;
    this.blocks = [0, 1].map(() => [new Float32Array(size), new Float32Array(size)]);
    this.playing = 0;
    this.place = 0;
    this.connected = false;
    this.onaudioprocess = null;
  }
  connect() {
    this.connected = true;
  }
  disconnect() {
    this.connected = false;
  }
  pull(into, at) {
    into.set(this.blocks[this.playing][0].subarray(this.place, this.place + QUANTUM), at);
    this.place += QUANTUM;
    if (this.place < this.size) return;
    this.place = 0;
    const done = this.playing;
    this.playing = 1 - done;
    // The page handles the callback when its thread is free, and the event's
    // playbackTime is taken then.
    this.context.later(() => {
      const [left, right] = this.blocks[done];
      this.onaudioprocess?.({
        outputBuffer: { getChannelData: (c) => (c ? right : left) },
        playbackTime: this.context.currentTime + this.size / RATE,
      });
    });
  }
}

const contexts = [];
class FakeAudioContext {
  sampleRate = RATE;
  state = 'running';
  destination = {};
  frame = 0;
  heard = new Float32Array(RATE * 60);
  nodes = [];
  tasks = [];
  // Quanta rendered before the page handles the n-th callback.
  lateness = () => 0;
  callbacks = 0;
  constructor() {
    contexts.push(this);
  }
  get currentTime() {
    return this.frame / RATE;
  }
  createGain = () => ({ gain: { value: 1 }, connect() {} });
  createBiquadFilter = () => ({ frequency: {}, Q: {}, gain: {}, connect() {} });
  createScriptProcessor(size) {
    const node = new FakeScriptNode(this, size);
    this.nodes.push(node);
    return node;
  }
  resume() {
    this.state = 'running';
    return Promise.resolve();
  }
  suspend() {
    this.state = 'suspended';
    return Promise.resolve();
  }
  close() {
    this.state = 'closed';
    return Promise.resolve();
  }
  decodeAudioData() {
    return Promise.resolve(ramp);
  }
  later(task) {
    this.tasks.push({ due: this.frame + QUANTUM * this.lateness(this.callbacks++), task });
  }
  render(seconds) {
    const until = this.frame + Math.round((seconds * RATE) / QUANTUM) * QUANTUM;
    while (this.frame < until) {
      if (this.state === 'running') {
        for (const node of this.nodes) if (node.connected) node.pull(this.heard, this.frame);
        this.frame += QUANTUM;
      }
      const due = this.tasks.filter((t) => t.due <= this.frame);
      this.tasks = this.tasks.filter((t) => t.due > this.frame);
      for (const t of due) t.task();
      if (this.state !== 'running' && !due.length) break;
    }
  }
  // The track frame that sounded at a context frame (null for silence).
  sourceAt(frame) {
    const v = this.heard[frame];
    return v > 0 ? v * SCALE - 1 : null;
  }
  // The first frame heard from `since` on, and where it came from.
  // A stage that starts transposing blends its first frames with silence: the
  // track frame is taken a little later and carried back at its own pace.
  firstHeard(since) {
    for (let f = since; f < this.frame; f++) {
      if (this.sourceAt(f) === null) continue;
      const [a, b] = [this.sourceAt(f + 8), this.sourceAt(f + 16)];
      return { at: f, source: a - (b - a) };
    }
    return null;
  }
  lastHeard() {
    for (let f = this.frame - 1; f >= 0; f--) if (this.sourceAt(f) !== null) return this.sourceAt(f);
    return null;
  }
}

const settled = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  contexts.length = 0;
  vi.stubGlobal('AudioContext', FakeAudioContext);
  vi.stubGlobal('fetch', vi.fn(async () => ({ arrayBuffer: async () => new ArrayBuffer(8) })));
});

afterEach(() => {
  vi.useRealTimers();
});

// A player on the ramp with the test's verbs; each Pause notes the frame that
// was about to sound then, read from what the context rendered.
async function player() {
  const e = new AudioEngine();
  await e.loadAudio('asset://files.localhost/ramp.wav');
  await settled();
  const ctx = contexts.at(-1);
  const p = {
    e,
    ctx,
    pauses: [],
    render: (s) => ctx.render(s),
    // A listener's clicks come in tasks of their own.
    play: async () => {
      e.play();
      await settled();
    },
    pause: async () => {
      e.pause();
      p.pauses.push(ctx.lastHeard() ?? 0);
      await settled();
    },
  };
  return p;
}

// Each row: what happens after playing from 2 s for a while and pausing, and
// where the next Play must sound from: a track frame, or "kept" when the
// stage must play on as it stands (it then sounds the frame after the last).
const atPause = (p) => p.pauses[0];
const rows = [
  ['speed 0.75x', (p) => p.e.setTempo(0.75), atPause],
  ['speed 1.5x', (p) => p.e.setTempo(1.5), atPause],
  ['pitch up, +5', (p) => p.e.setPitch(5), atPause],
  ['pitch down, -7', (p) => p.e.setPitch(-7), atPause],
  ['two changes', (p) => {
    p.e.setTempo(1.25);
    p.e.setPitch(-3);
  }, atPause],
  ['a change and back', (p) => {
    p.e.setTempo(1.5);
    p.e.setTempo(1);
  }, atPause],
  ['a change, then a seek', (p) => {
    p.e.setTempo(0.75);
    p.e.seek(12);
  }, () => 12 * RATE],
  ['a seek, then a change', (p) => {
    p.e.seek(12);
    p.e.setPitch(4);
  }, () => 12 * RATE],
  ['a change, Play, and Pause before the fresh stage has sounded', async (p) => {
    p.e.setTempo(0.75);
    await p.play();
    p.render(0.3);
    await p.pause();
    p.e.setPitch(2);
  }, atPause],
  ['a plain Pause and Play, then a Pause and a change', async (p) => {
    p.render(0.4);
    await p.play();
    p.render(0.7);
    await p.pause();
    p.e.setTempo(0.75);
  }, (p) => p.pauses.at(-1)],
  ['a change after the suspend delay', async (p) => {
    vi.advanceTimersByTime(SUSPEND_DELAY_MS);
    await settled();
    expect(p.ctx.state).toBe('suspended');
    p.e.setTempo(0.75);
  }, atPause],
  ['the end rule, then a change', async (p) => {
    p.e.onEnd = () => p.e.seek(0);
    await p.play();
    p.e.seek(19);
    p.render(3);
    expect(p.e.isPlaying).toBe(false);
    p.e.setTempo(0.75);
  }, () => 0],
  ['a plain pause', () => {}, 'kept'],
  ['volume, equaliser and the same speed and pitch', (p) => {
    p.e.setVolume(0.5);
    p.e.setEQ(3, 0, 0);
    p.e.setTempo(1);
    p.e.setPitch(0);
  }, 'kept'],
];

// Where in a block the pause comes: the node's blocks are 8192 frames.
const offsets = [0, 0.06, 0.12];

describe('AudioEngine on a real stage: Play after a pause', () => {
  it.each(rows.flatMap(([name, act, start]) => offsets.map((o) => [name, o, act, start])))(
    '%s, paused %s s later',
    async (_name, offset, act, start) => {
      const p = await player();
      p.e.seek(2);
      await p.play();
      p.render(1.5 + offset);
      await p.pause();
      const stage = p.e.shifter;
      await act(p);
      p.render(0.5);
      const play = p.ctx.frame;
      await p.play();
      p.render(1);
      const first = p.ctx.firstHeard(play);
      expect(first).not.toBeNull();
      if (start === 'kept') {
        expect(p.e.shifter).toBe(stage);
        expect(Math.abs(first.source - p.pauses.at(-1))).toBeLessThan(4);
        return;
      }
      expect(p.e.shifter).not.toBe(stage);
      expect(Math.abs(first.source - start(p))).toBeLessThan(STRETCH_SLACK);
    },
  );

  it.each(['speed 0.75x', 'pitch up, +5'])('%s: the fresh stage plays on from where it started', async (name) => {
    const [, act] = rows.find(([n]) => n === name);
    const p = await player();
    p.e.seek(2);
    await p.play();
    p.render(1.56);
    await p.pause();
    await act(p);
    const play = p.ctx.frame;
    await p.play();
    const started = p.e._currentPercentage * ramp.length;
    // The page calls every setter on any change, also while it plays.
    p.render(0.4);
    p.e.setTempo(p.e._tempo);
    p.e.setPitch(Math.round(12 * Math.log2(p.e._pitch)));
    p.render(2);
    const first = p.ctx.firstHeard(play);
    expect(Math.abs(first.source - started)).toBeLessThan(2);
    // Heard on one line at the tempo from there, give or take the stretch's
    // moves (the line runs through the first frame, which may lie at either
    // edge of them): no jump back to the read position or anywhere else.
    for (let f = first.at; f < p.ctx.frame; f += RATE / 100) {
      const line = first.source + (f - first.at) * p.e._tempo;
      expect(Math.abs(p.ctx.sourceAt(f) - line)).toBeLessThan(2 * STRETCH_SLACK);
    }
  });

  // A Pause soon after a move while playing: the node still plays what it
  // held of the old span, which is not owed; of the new span, what was heard.
  it.each([
    ['a seek, while the old span still plays', (p) => p.e.seek(12), 0.1, () => 12 * RATE],
    ['a seek, once the new span sounded', (p) => p.e.seek(12), 0.7, atPause],
    ['the loop\'s jump inside a block, while the end still plays', (p) => {
      p.e.onEnd = () => {
        p.e.seek(15);
        p.e.play();
      };
      p.e.seek(18.8);
    }, null, () => 15 * RATE],
  ])('%s, then a change', async (_name, move, after, start) => {
    const p = await player();
    p.e.seek(2);
    await p.play();
    p.render(1.06);
    move(p);
    if (after !== null) {
      p.render(after);
    } else {
      // Until the end was read and the block went on from the range's start,
      // while the end still sounds.
      const stage = p.e.shifter;
      while (stage.sourceFrame > 16 * RATE) p.render(QUANTUM / RATE);
      p.render(0.05);
      expect(p.ctx.lastHeard()).toBeGreaterThan(18 * RATE);
    }
    await p.pause();
    p.e.setTempo(0.75);
    const play = p.ctx.frame;
    await p.play();
    p.render(1);
    expect(Math.abs(p.ctx.firstHeard(play).source - start(p))).toBeLessThan(STRETCH_SLACK);
  });

  // The page may handle a callback late (here 116 ms, three in four), which
  // puts its playbackTime late.
  it.each([1.3, 1.5, 1.7, 1.9])('callbacks handled late do not move the frame: paused %s s in', async (at) => {
    const p = await player();
    p.ctx.lateness = (n) => (n % 4 ? 40 : 0);
    p.e.seek(2);
    await p.play();
    p.render(at);
    await p.pause();
    p.e.setPitch(-7);
    const play = p.ctx.frame;
    await p.play();
    p.render(1);
    expect(Math.abs(p.ctx.firstHeard(play).source - p.pauses[0])).toBeLessThan(STRETCH_SLACK);
  });
});
