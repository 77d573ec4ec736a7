// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// A stand-in for the time-stretch stage: it reads nothing by itself; tests
// raise "play" events by hand and can read where the read position is. What
// was heard is its read position: where a fresh stage starts after a change
// while paused is for the tests on a real stage (AudioEngineStage.test.js).
const shifters = [];
vi.mock('../../src/audio/SoundTouchShifter.js', () => ({
  STAGE_INPUT_FRAMES: 16384,
  SoundTouchShifter: class {
    constructor(context, buffer, blockSize) {
      this.buffer = buffer;
      this.blockSize = blockSize;
      this.fraction = 0;
      this.connectedTo = null;
      this.listeners = [];
      this.writes = [];
      shifters.push(this);
    }
    set tempo(v) {
      this.tempoSet = v;
    }
    set pitch(v) {
      this.pitchSet = v;
    }
    get percentagePlayed() {
      return this.fraction * 100;
    }
    set percentagePlayed(f) {
      this.fraction = f;
      this.writes.push(f);
    }
    get sourceFrame() {
      return Math.floor(this.fraction * this.buffer.length);
    }
    connect(node) {
      this.connectedTo = node;
    }
    disconnect() {
      this.connectedTo = null;
    }
    started() {}
    stopped() {}
    get heardFrame() {
      return this.sourceFrame;
    }
    on(name, cb) {
      this.listeners.push(cb);
    }
    off() {
      this.listeners = [];
    }
    emit(percentagePlayed) {
      this.fraction = percentagePlayed / 100;
      const detail = { percentagePlayed, timePlayed: (percentagePlayed / 100) * this.buffer.duration };
      for (const cb of this.listeners) cb(detail);
    }
  },
}));

const { AudioEngine, SUSPEND_DELAY_MS } = await import('../../src/audio/AudioEngine.js');

function param(value = 0) {
  return { value };
}

function node(kind) {
  return {
    kind,
    type: '',
    frequency: param(350),
    Q: param(1),
    gain: param(kind === 'gain' ? 1 : 0),
    next: null,
    connect(to) {
      this.next = to;
    },
  };
}

// decodeAudioData is settled by hand: each call parks its resolvers. The
// context starts running (as where the page may start audio by itself) and
// records what it is asked; with holdResume set, a resume never settles and
// the context stays as it was; with holdSuspend set, a suspend settles only
// when releaseSuspend() is called and takes effect then, after any resume
// asked in between (a platform where the later answer wins).
let decodes;
class FakeAudioContext {
  destination = { kind: 'destination' };
  state = 'running';
  calls = [];
  holdResume = false;
  holdSuspend = false;
  releaseSuspend = null;
  createGain = () => node('gain');
  createBiquadFilter = () => node('biquad');
  resume() {
    this.calls.push('resume');
    if (this.holdResume) return new Promise(() => {});
    this.state = 'running';
    return Promise.resolve();
  }
  suspend() {
    this.calls.push('suspend');
    if (this.holdSuspend) {
      return new Promise((resolve) => {
        this.releaseSuspend = () => {
          this.state = 'suspended';
          resolve();
        };
      });
    }
    this.state = 'suspended';
    return Promise.resolve();
  }
  close() {
    this.calls.push('close');
    this.state = 'closed';
    return Promise.resolve();
  }
  decodeAudioData(bytes) {
    return new Promise((resolve, reject) => decodes.push({ bytes, resolve, reject }));
  }
}

function track(duration, rate = 44100) {
  return { duration, length: Math.round(duration * rate) };
}

// Lets every queued microtask and promise callback run. Timers are fake:
// the suspend delay passes only when a test says so.
const settled = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};
const wait = async (ms) => {
  vi.advanceTimersByTime(ms);
  await settled();
};

async function loaded(engine, duration = 10) {
  const done = engine.loadAudio('asset://files.localhost/x');
  await settled();
  decodes.shift().resolve(track(duration));
  await done;
  return shifters.at(-1);
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  shifters.length = 0;
  decodes = [];
  vi.stubGlobal('AudioContext', FakeAudioContext);
  vi.stubGlobal('fetch', vi.fn(async (url) => ({ arrayBuffer: async () => url })));
});

afterEach(() => {
  vi.useRealTimers();
});

describe('AudioEngine', () => {
  it('builds one chain: gain, low shelf, peak, high shelf, speakers', () => {
    const e = new AudioEngine();
    expect(e.gainNode.next).toBe(e.lowShelf);
    expect(e.lowShelf.next).toBe(e.peaking);
    expect(e.peaking.next).toBe(e.highShelf);
    expect(e.highShelf.next).toBe(e.context.destination);
    expect([e.lowShelf.type, e.lowShelf.frequency.value]).toEqual(['lowshelf', 320]);
    expect([e.peaking.type, e.peaking.frequency.value, e.peaking.Q.value]).toEqual(['peaking', 1000, 0.5]);
    expect([e.highShelf.type, e.highShelf.frequency.value]).toEqual(['highshelf', 3200]);
  });

  it('fetches the whole file, makes an 8192-frame stage and resolves with the duration', async () => {
    const e = new AudioEngine();
    const done = e.loadAudio('asset://files.localhost/%2Fa.wav');
    await vi.waitFor(() => expect(decodes).toHaveLength(1));
    expect(fetch).toHaveBeenCalledWith('asset://files.localhost/%2Fa.wav');
    decodes[0].resolve(track(12.5));
    await expect(done).resolves.toBe(12.5);
    expect(shifters).toHaveLength(1);
    expect(shifters[0].blockSize).toBe(8192);
    expect(e.shifter).toBe(shifters[0]);
  });

  it.each([
    ['the older decode finishes last', [1, 0]],
    ['the older decode finishes first', [0, 1]],
  ])('a superseded load never replaces the newer track: %s', async (_name, order) => {
    const e = new AudioEngine();
    const first = e.loadAudio('asset://files.localhost/old');
    const second = e.loadAudio('asset://files.localhost/new');
    await vi.waitFor(() => expect(decodes).toHaveLength(2));
    const tracks = [track(3), track(7)];
    for (const i of order) decodes[i].resolve(tracks[i]);
    await expect(first).resolves.toBe(3);
    await expect(second).resolves.toBe(7);
    expect(e.buffer).toBe(tracks[1]);
    expect(shifters).toHaveLength(1);
    expect(e.shifter.buffer).toBe(tracks[1]);
  });

  it('a failed load leaves it empty: play and seek do nothing, the last track stays', async () => {
    const e = new AudioEngine();
    const old = await loaded(e, 5);
    const done = e.loadAudio('asset://files.localhost/bad');
    await vi.waitFor(() => expect(decodes).toHaveLength(1));
    decodes[0].reject(new Error('Unable to decode audio data'));
    await expect(done).rejects.toThrow('Unable to decode');
    expect(e.shifter).toBeNull();
    expect(e.buffer).toBe(old.buffer);
    expect(old.listeners).toHaveLength(0);
    e.play();
    e.seek(2);
    expect(e.isPlaying).toBe(false);
  });

  it('an empty file fails at once without a decode, and the next load installs its track', async () => {
    const e = new AudioEngine();
    const old = await loaded(e, 5);
    fetch.mockImplementationOnce(async () => ({ arrayBuffer: async () => new ArrayBuffer(0) }));
    await expect(e.loadAudio('asset://files.localhost/empty.mp3')).rejects.toThrow('empty');
    expect(decodes).toHaveLength(0);
    expect(e.shifter).toBeNull();
    expect(e.buffer).toBe(old.buffer);
    const next = await loaded(e, 8);
    expect(e.shifter).toBe(next);
    expect(e.buffer.duration).toBe(8);
  });

  it('tempo and pitch set without a track carry over to the next one', async () => {
    const e = new AudioEngine();
    e.setTempo(0.5);
    e.setPitch(12);
    const s = await loaded(e);
    expect(s.tempoSet).toBe(0.5);
    expect(s.pitchSet).toBe(2);
    e.setPitch(-12);
    expect(s.pitchSet).toBe(0.5);
  });

  // The context runs while the stage plays and for a while after it stops
  // (a load and CLOSE count as a stop); it is suspended once that has passed.
  it.each([
    ['made and loaded', [], 'suspended', false, ['suspend']],
    ['loaded, then the delay', ['delay'], 'suspended', false, ['suspend', 'suspend']],
    ['played twice', ['play', 'play', 'delay'], 'running', true, ['suspend', 'resume']],
    ['paused, just inside the delay', ['play', 'pause', 'almost'], 'running', false, ['suspend', 'resume']],
    ['paused, the delay passed', ['play', 'pause', 'delay'], 'suspended', false, ['suspend', 'resume', 'suspend']],
    ['a play inside the delay cancels it', ['play', 'pause', 'almost', 'play', 'delay'], 'running', true,
      ['suspend', 'resume', 'resume']],
    ['a load inside the delay starts it afresh', ['play', 'pause', 'almost', 'load', 'almost'], 'running', false,
      ['suspend', 'resume']],
    ['CLOSE inside the delay starts it afresh', ['play', 'pause', 'almost', 'close', 'almost'], 'running', false,
      ['suspend', 'resume']],
    ['a seek inside the delay does not', ['play', 'pause', 'almost', 'seek', 'rest'], 'suspended', false,
      ['suspend', 'resume', 'suspend']],
    ['at the end, inside the delay', ['play', 'end', 'almost'], 'running', false, ['suspend', 'resume']],
    ['at the end, the delay passed', ['play', 'end', 'delay'], 'suspended', false, ['suspend', 'resume', 'suspend']],
    ['restarted by the loop at the end', ['play', 'loop restart', 'delay'], 'running', true,
      ['suspend', 'resume', 'resume']],
    ['destroyed while playing', ['play', 'destroy', 'delay'], 'closed', false, ['suspend', 'resume', 'close']],
    ['destroyed inside the delay', ['play', 'pause', 'almost', 'destroy', 'delay'], 'closed', false,
      ['suspend', 'resume', 'close']],
    ['played after the delay', ['play', 'pause', 'delay', 'play'], 'running', true,
      ['suspend', 'resume', 'suspend', 'resume']],
  ])('context and stage: %s', async (_name, steps, state, playing, calls) => {
    const e = new AudioEngine();
    let s = await loaded(e);
    const step = {
      play: () => e.play(),
      pause: () => e.pause(),
      close: () => e.pause(),
      seek: () => e.seek(4),
      load: async () => {
        e.pause();
        s = await loaded(e);
      },
      end: () => s.emit(100),
      'loop restart': () => {
        e.onEnd = () => {
          e.seek(2);
          e.play();
        };
        s.emit(100);
      },
      destroy: () => e.destroy(),
      almost: () => wait(SUSPEND_DELAY_MS - 1),
      rest: () => wait(1),
      delay: () => wait(SUSPEND_DELAY_MS),
    };
    for (const name of steps) {
      await step[name]();
      await settled();
    }
    expect(e.context.state).toBe(state);
    expect(e.context.calls).toEqual(calls);
    expect(s.connectedTo).toBe(playing ? e.gainNode : null);
    expect(e.isPlaying).toBe(playing);
  });

  it('a play while the suspend is still settling is heard', async () => {
    const e = new AudioEngine();
    await loaded(e);
    e.play();
    e.pause();
    e.context.holdSuspend = true;
    await wait(SUSPEND_DELAY_MS);
    expect(e.context.calls.at(-1)).toBe('suspend');
    e.play();
    await settled();
    e.context.releaseSuspend();
    await settled();
    expect(e.context.state).toBe('running');
    expect(e.isPlaying).toBe(true);
  });

  it('a resume that never settles leaves it playing; the next pause and play ask again', async () => {
    const e = new AudioEngine();
    const s = await loaded(e);
    e.context.holdResume = true;
    e.play();
    await settled();
    expect(e.isPlaying).toBe(true);
    expect(s.connectedTo).toBe(e.gainNode);
    e.pause();
    await settled();
    e.context.holdResume = false;
    e.play();
    await settled();
    expect(e.context.calls).toEqual(['suspend', 'resume', 'resume']);
    expect(e.context.state).toBe('running');
  });

  // What the stage's node was given before a pause plays first when it is
  // connected again: after a move or new values while paused, Play starts a
  // fresh stage where the stage says the listener stands, at the values of now.
  it.each([
    ['a seek while paused', async (e) => {
      e.pause();
      await settled();
      e.seek(3);
    }, { fraction: 0.3 }],
    ['a new speed and pitch while paused', async (e) => {
      e.pause();
      await settled();
      e.setTempo(1.25);
      e.setPitch(3);
    }, { fraction: 0.4, tempo: 1.25, pitch: 2 ** (3 / 12) }],
    ['the stop at a range\'s end, then the restart', async (e, s) => {
      e.onTimeUpdate = () => {
        e.pause();
        e.seek(6);
      };
      s.emit(60);
      await settled();
      e.seek(2);
    }, { fraction: 0.2 }],
    ['the rewind after the end', async (e, s) => {
      e.onEnd = () => e.seek(0);
      s.emit(100);
    }, { fraction: 0 }],
    ['pause and play', async (e) => {
      e.pause();
    }, null],
    ['volume, equaliser and the same speed and pitch while paused', async (e) => {
      e.pause();
      await settled();
      e.setVolume(0.5);
      e.setEQ(3, 0, 0);
      e.setTempo(1);
      e.setPitch(0);
    }, null],
    ['a seek while playing', async (e) => {
      e.seek(3);
    }, null],
    ['the loop\'s repeat inside the end report', async (e, s) => {
      e.onEnd = () => {
        e.seek(2);
        e.play();
      };
      s.emit(100);
    }, null],
  ])('the next play after %s', async (_name, act, fresh) => {
    const e = new AudioEngine();
    const s = await loaded(e);
    e.play();
    s.emit(40);
    await act(e, s);
    await settled();
    e.play();
    await settled();
    expect(e.isPlaying).toBe(true);
    if (!fresh) {
      expect(e.shifter).toBe(s);
      expect(shifters).toHaveLength(1);
      return;
    }
    const now = e.shifter;
    expect(shifters).toHaveLength(2);
    expect(now).toBe(shifters[1]);
    expect([s.connectedTo, s.listeners.length]).toEqual([null, 0]);
    expect(now.connectedTo).toBe(e.gainNode);
    expect(now.fraction).toBeCloseTo(fresh.fraction);
    expect(now.tempoSet).toBe(fresh.tempo ?? 1);
    expect(now.pitchSet).toBeCloseTo(fresh.pitch ?? 1);
    const times = [];
    e.onTimeUpdate = (t) => times.push(t);
    now.emit(50);
    expect(times).toEqual([5]);
  });

  it.each([
    ['inside the track', 2.5, 0.25],
    ['below zero', -4, 0],
    ['beyond the end', 40, 1],
  ])('seek %s', async (_name, seconds, fraction) => {
    const e = new AudioEngine();
    const s = await loaded(e, 10);
    e.seek(seconds);
    expect(s.fraction).toBe(fraction);
    expect(e._currentPercentage).toBe(fraction);
  });

  // The stage needs 16,384 frames in its input before it plays anything.
  it.each([
    ['the start', 0, true],
    ['16,384 frames before the end', 10 - 16384 / 44100, true],
    ['16,383 frames before the end', 10 - 16383 / 44100, false],
    ['the end and beyond', 12, false],
  ])('playback from %s can be heard: %s', async (_name, seconds, heard) => {
    const e = new AudioEngine();
    expect(e.soundsFrom(0)).toBe(false);
    await loaded(e, 10);
    expect(e.soundsFrom(seconds)).toBe(heard);
  });

  it('a seek while playing keeps playing', async () => {
    const e = new AudioEngine();
    const s = await loaded(e);
    e.play();
    e.seek(3);
    expect(s.connectedTo).toBe(e.gainNode);
    expect(e.isPlaying).toBe(true);
  });

  it.each([
    ['99.8 % plays on', 99.8, false],
    ['99.9 % ends', 99.9, true],
    ['100 % ends', 100, true],
  ])('end rule: %s', async (_name, percent, ends) => {
    const e = new AudioEngine();
    const s = await loaded(e, 10);
    const times = [];
    e.onTimeUpdate = (t) => times.push(t);
    e.onEnd = vi.fn();
    e.play();
    s.emit(percent);
    expect(times).toHaveLength(1);
    expect(times[0]).toBeCloseTo(percent / 10);
    expect(e.onEnd).toHaveBeenCalledTimes(ends ? 1 : 0);
    expect(e.isPlaying).toBe(!ends);
  });

  it('the end rule still fires when the position callback seeks back', async () => {
    const e = new AudioEngine();
    const s = await loaded(e, 10);
    e.onTimeUpdate = () => e.seek(1);
    e.onEnd = vi.fn();
    e.play();
    s.emit(99.95);
    expect(e.onEnd).toHaveBeenCalledTimes(1);
    expect(e.isPlaying).toBe(false);
  });

  it('playing at the very end of the buffer ends instead of playing silence', async () => {
    const e = new AudioEngine();
    await loaded(e, 10);
    e.onEnd = vi.fn();
    e.play();
    e.seek(10);
    expect(e.onEnd).not.toHaveBeenCalled();
    await Promise.resolve();
    expect(e.onEnd).toHaveBeenCalledTimes(1);
    expect(e.isPlaying).toBe(false);
  });

  it.each([
    ['a drift within 1 % leaves the stage alone', 0.305, 0],
    ['a drift beyond 1 % moves it back', 0.32, 1],
  ])('tempo change resync: %s', async (_name, readAhead, rewrites) => {
    const e = new AudioEngine();
    const s = await loaded(e);
    s.emit(30);
    s.fraction = readAhead;
    const before = s.writes.length;
    e.setTempo(1.25);
    expect(s.writes.length - before).toBe(rewrites);
    if (rewrites) expect(s.fraction).toBe(0.3);
  });

  it('volume and equaliser act without a track', () => {
    const e = new AudioEngine();
    e.setVolume(0.25);
    e.setEQ(-3, 4, 15);
    expect(e.gainNode.gain.value).toBe(0.25);
    expect([e.lowShelf.gain.value, e.peaking.gain.value, e.highShelf.gain.value]).toEqual([-3, 4, 15]);
  });

  it('destroy drops the stage and closes once; a load that lands afterwards installs nothing', async () => {
    const e = new AudioEngine();
    const s = await loaded(e);
    e.play();
    const late = e.loadAudio('asset://files.localhost/late');
    await vi.waitFor(() => expect(decodes).toHaveLength(1));
    e.destroy();
    e.destroy();
    expect(s.listeners).toHaveLength(0);
    expect(e.context.calls.filter((c) => c === 'close')).toHaveLength(1);
    decodes[0].resolve(track(4));
    await late;
    expect(e.shifter).toBeNull();
    expect(shifters).toHaveLength(1);
  });
});
