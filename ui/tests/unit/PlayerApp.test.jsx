import { StrictMode } from 'react';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The engine is replaced by a recorder whose loads are settled by hand.
const engines = [];
vi.mock('../../src/audio/AudioEngine.js', () => ({
  AudioEngine: class {
    constructor() {
      this.calls = [];
      this.loads = [];
      this.onTimeUpdate = null;
      this.onEnd = null;
      engines.push(this);
    }
    loadAudio(url) {
      this.calls.push(['loadAudio', url]);
      return new Promise((resolve, reject) => this.loads.push({ url, resolve, reject }));
    }
    play() {
      this.calls.push(['play']);
    }
    pause() {
      this.calls.push(['pause']);
    }
    seek(t) {
      this.calls.push(['seek', t]);
    }
    // The stage never plays a track's last few hundred milliseconds.
    soundsFrom(t) {
      return t < this.silentFrom;
    }
    silentFrom = Infinity;
    setTempo(v) {
      this.calls.push(['setTempo', v]);
    }
    setPitch(v) {
      this.calls.push(['setPitch', v]);
    }
    setVolume(v) {
      this.calls.push(['setVolume', v]);
    }
    setEQ(...v) {
      this.calls.push(['setEQ', ...v]);
    }
    destroy() {
      this.calls.push(['destroy']);
    }
  },
}));

// Renders of the player's controls, counted by part name. Each part keeps
// its own memo comparison; a part that is not memoised is counted too.
const renders = new Map();
vi.mock('../../src/views/PlayerControls.jsx', async (importOriginal) => {
  const { memo } = await import('react');
  const actual = await importOriginal();
  const counted = { ...actual };
  for (const [name, part] of Object.entries(actual)) {
    if (!/^[A-Z]/.test(name)) continue;
    const isMemo = part.$$typeof === Symbol.for('react.memo');
    const render = isMemo ? part.type : part;
    const Counted = (props) => {
      renders.set(name, (renders.get(name) ?? 0) + 1);
      return render(props);
    };
    counted[name] = isMemo ? memo(Counted, part.compare) : Counted;
  }
  return counted;
});

const { PlayerApp, baseName, chooseView } = await import('../../src/PlayerApp.jsx');

// A host whose command replies are parked until a test settles them.
let host;
function installHost() {
  const callbacks = new Map();
  const listeners = new Map();
  let nextId = 1;
  host = {
    pending: [],
    calls: [],
    dialogReply: null,
    listenerCount: () => listeners.size,
    drop(paths) {
      act(() => {
        for (const [id, l] of listeners) callbacks.get(l.handler)({ event: l.event, id, payload: { paths, position: { x: 0, y: 0 } } });
      });
    },
    // Settles the oldest parked call of a command (for that path, if given).
    async settle(name, ok, value, path) {
      const match = (p) => p.name === name && (path === undefined || p.args.path === path);
      await waitFor(() => expect(host.pending.some(match)).toBe(true));
      const i = host.pending.findIndex(match);
      const [p] = host.pending.splice(i, 1);
      await act(async () => (ok ? p.resolve(value) : p.reject(value)));
    },
  };
  window.hostBridge = {
    callCommand(name, args) {
      host.calls.push([name, args]);
      if (name === 'plugin:event|listen') {
        const id = nextId++;
        listeners.set(id, { event: args.event, handler: args.handler });
        return Promise.resolve(id);
      }
      if (name === 'plugin:event|unlisten') {
        listeners.delete(args.eventId);
        return Promise.resolve(null);
      }
      if (name === 'plugin:dialog|open') return Promise.resolve(host.dialogReply);
      return new Promise((resolve, reject) => host.pending.push({ name, args, resolve, reject }));
    },
    toAssetUrl: (path) => `asset://files.localhost/${encodeURIComponent(path)}`,
    callbackToId(fn) {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
  };
  window.hostEventRegistry = { unregisterListener: (_e, id) => listeners.delete(id) };
}

async function mount() {
  const view = render(<PlayerApp />);
  await waitFor(() => expect(host.listenerCount()).toBe(1));
  return view;
}

const engine = () => engines.at(-1);
const playButton = () => screen.getByRole('button', { name: /play|pause/i });
const peaks = new Array(2000).fill(0.5);

// Drops a file and answers everything: a track of `duration` seconds.
async function loadReady(path = '/music/song.wav', duration = 10) {
  host.drop([path]);
  await act(async () => engine().loads.at(-1).resolve(duration));
  await host.settle('get_waveform', true, peaks);
  await host.settle('analyze_track', true, 'A Minor');
  await waitFor(() => expect(playButton()).toBeEnabled());
}

function canvas() {
  const c = document.querySelector('canvas.waveform-canvas');
  c.getBoundingClientRect = () => ({ left: 0, top: 0, width: 1000, height: 150, right: 1000, bottom: 150 });
  return c;
}

// A drag over the canvas, in song seconds of a 10 s track on a 1000 px canvas.
function drag(from, to) {
  const c = canvas();
  fireEvent.mouseDown(c, { clientX: from * 100 });
  fireEvent.mouseMove(c, { clientX: to * 100 });
  fireEvent.mouseUp(c, { clientX: to * 100 });
}

const position = () => screen.getByRole('slider', { name: 'Position' });

beforeEach(() => {
  engines.length = 0;
  installHost();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('pure helpers', () => {
  it.each([
    ['/home/me/Song One.mp3', 'Song One.mp3'],
    ['C:\\Music\\take 2.flac', 'take 2.flac'],
    ['/music/dir/', '/music/dir/'],
    ['plain.wav', 'plain.wav'],
  ])('the base name of %s is %s', (path, name) => {
    expect(baseName(path)).toBe(name);
  });

  it.each([
    ['no file', false, 'dropZone'],
    ['no file', true, 'dropZone'],
    ['a file', true, 'quickGuide'],
    ['a file', false, 'player'],
  ])('%s, help %s shows %s', (which, help, want) => {
    expect(chooseView(which === 'a file' ? new File([], 'a') : null, help)).toBe(want);
  });
});

describe('loading', () => {
  it('a drop loads the first path through the asset URL and asks for the waveform and then the key', async () => {
    await mount();
    host.drop(['/music/a b.wav', '/music/other.wav']);
    expect(engine().calls).toContainEqual(['loadAudio', 'asset://files.localhost/%2Fmusic%2Fa%20b.wav']);
    expect(await screen.findByText('a b.wav')).toBeInTheDocument();
    expect(screen.getByText('-')).toBeInTheDocument();
    await host.settle('get_waveform', true, peaks);
    expect(host.calls).toContainEqual(['get_waveform', { path: '/music/a b.wav', bins: 2000 }]);
    expect(screen.getByText('Analyzing...')).toBeInTheDocument();
    await host.settle('analyze_track', true, 'F# Major');
    expect(await screen.findByText('F# Major')).toBeInTheDocument();
    expect(engine().loads).toHaveLength(1);
  });

  it.each([
    ['the older replies come last', ['new', 'old']],
    ['the older replies come first', ['old', 'new']],
  ])('a load overtaken by a newer one writes nothing: %s', async (_name, order) => {
    await mount();
    host.drop(['/music/old.wav']);
    host.drop(['/music/new.wav']);
    const loads = { old: engine().loads[0], new: engine().loads[1] };
    const durations = { old: 100, new: 10 };
    const keys = { old: 'C Major', new: 'D Minor' };
    for (const which of order) {
      const path = `/music/${which}.wav`;
      await act(async () => loads[which].resolve(durations[which]));
      await host.settle('get_waveform', true, which === 'new' ? peaks : [0.9], path);
      await host.settle('analyze_track', true, keys[which], path);
    }
    expect(await screen.findByText('D Minor')).toBeInTheDocument();
    expect(screen.getByText('0:10')).toBeInTheDocument();
    expect(screen.queryByText('C Major')).toBeNull();
    expect(playButton()).toBeEnabled();
  });

  it('drops the analysis of a load that a newer one overtook while it ran', async () => {
    await mount();
    host.drop(['/music/old.wav']);
    await waitFor(() => expect(host.pending).toHaveLength(1));
    host.drop(['/music/new.wav']);
    await act(async () => engine().loads[1].resolve(10));
    await waitFor(() => expect(host.pending).toHaveLength(2));
    await host.settle('get_waveform', true, [0.9], '/music/old.wav');
    await host.settle('get_waveform', true, peaks, '/music/new.wav');
    await host.settle('analyze_track', true, 'D Minor', '/music/new.wav');
    // The old analysis still asks for its key, but its answer is dropped.
    await host.settle('analyze_track', true, 'C Major', '/music/old.wav');
    expect(await screen.findByText('D Minor')).toBeInTheDocument();
    expect(screen.queryByText('C Major')).toBeNull();
  });

  it('a failed waveform keeps the page loading but still names the key', async () => {
    await mount();
    host.drop(['/music/a.wav']);
    await act(async () => engine().loads[0].resolve(10));
    await host.settle('get_waveform', false, 'Waveform generation failed: No default track');
    expect(console.error).toHaveBeenCalledWith('Waveform error:', 'Waveform generation failed: No default track');
    await host.settle('analyze_track', false, 'Analysis failed: No default track');
    expect(await screen.findByText('Error')).toBeInTheDocument();
    expect(document.querySelector('.loading-overlay')).not.toBeNull();
    expect(playButton()).toBeDisabled();
  });

  it('a failed audio load leaves play and the progress slider disabled', async () => {
    await mount();
    host.drop(['/music/a.wav']);
    await act(async () => engine().loads[0].reject(new Error('EncodingError')));
    await host.settle('get_waveform', true, peaks);
    expect(console.error).toHaveBeenCalledWith('Audio load error:', expect.any(Error));
    expect(document.querySelector('.loading-overlay')).toBeNull();
    expect(playButton()).toBeDisabled();
    expect(position()).toBeDisabled();
  });

  it('under strict mode a drop still loads once', async () => {
    render(
      <StrictMode>
        <PlayerApp />
      </StrictMode>,
    );
    // The first mount's subscription completes after its unmount and is undone.
    await waitFor(() => expect(host.calls.filter((c) => c[0] === 'plugin:event|unlisten')).toHaveLength(1));
    expect(host.listenerCount()).toBe(1);
    host.drop(['/music/a.wav']);
    expect(engine().loads).toHaveLength(1);
  });

  it('the drop zone opens the dialog with the audio filter and loads the chosen path', async () => {
    await mount();
    host.dialogReply = '/picked/tune.flac';
    fireEvent.click(screen.getByText('Drop your song here'));
    expect(await screen.findByText('tune.flac')).toBeInTheDocument();
    expect(host.calls).toContainEqual([
      'plugin:dialog|open',
      {
        options: {
          multiple: false,
          filters: [{ name: 'Audio', extensions: ['mp3', 'wav', 'flac', 'ogg', 'aac', 'm4a', 'aiff', 'wma', 'alac'] }],
        },
      },
    ]);
  });
});

describe('playback rules', () => {
  it.each([
    ['0.4 s before the end restarts from the start', 9.6, true],
    ['0.6 s before the end plays on from there', 9.4, false],
  ])('play %s', async (_name, at, restarts) => {
    await mount();
    await loadReady();
    act(() => engine().onTimeUpdate(at));
    engine().calls.length = 0;
    fireEvent.click(playButton());
    expect(engine().calls).toEqual(restarts ? [['seek', 0], ['play']] : [['play']]);
  });

  it('after the end of the track the view and the engine stand at 0', async () => {
    await mount();
    await loadReady();
    fireEvent.click(playButton());
    engine().calls.length = 0;
    act(() => engine().onEnd());
    expect(engine().calls).toEqual([['seek', 0]]);
    expect(position()).toHaveValue('0');
    expect(screen.getByRole('button', { name: 'Play' })).toBeInTheDocument();
  });

  it('a drag selects a range, moves to its start and starts playback', async () => {
    await mount();
    await loadReady();
    engine().calls.length = 0;
    drag(2, 6);
    expect(engine().calls).toEqual([['seek', 2], ['play']]);
    expect(position()).toHaveAttribute('min', '2');
    expect(position()).toHaveAttribute('max', '6');
    expect(screen.getByRole('button', { name: 'Pause' })).toBeInTheDocument();
  });

  it('a press and release closer than 0.05 s seeks and clears the selection', async () => {
    await mount();
    await loadReady();
    drag(2, 6);
    engine().calls.length = 0;
    drag(3, 3.04);
    expect(engine().calls).toEqual([['seek', 3.04]]);
    expect(position()).toHaveAttribute('max', '10');
  });

  it.each([
    ['LOOP off stops at the range end', false, [['pause'], ['seek', 6]], 'Play'],
    ['LOOP on jumps back to the range start', true, [['seek', 2]], 'Pause'],
  ])('%s', async (_name, loop, wantCalls, button) => {
    await mount();
    await loadReady();
    if (loop) fireEvent.click(screen.getByTitle('Toggle Loop Selection'));
    drag(2, 6);
    act(() => engine().onTimeUpdate(5.5));
    engine().calls.length = 0;
    act(() => engine().onTimeUpdate(6.1));
    expect(engine().calls).toEqual(wantCalls);
    expect(screen.getByRole('button', { name: button })).toBeInTheDocument();
  });

  it('with LOOP off, play after the stop restarts at the range start', async () => {
    await mount();
    await loadReady();
    drag(2, 6);
    act(() => engine().onTimeUpdate(6.1));
    engine().calls.length = 0;
    fireEvent.click(playButton());
    expect(engine().calls).toEqual([['seek', 2], ['play']]);
  });

  it.each([
    ['one that can be heard repeats instead of ending', 7, [['seek', 7], ['play']], 'Pause'],
    ['one that starts where nothing is heard ends as without LOOP', 9.8, [['seek', 0]], 'Play'],
  ])('a looped range that reaches the track end: %s', async (_name, start, wantCalls, button) => {
    await mount();
    await loadReady();
    engine().silentFrom = 9.63;
    fireEvent.click(screen.getByTitle('Toggle Loop Selection'));
    drag(start, 10);
    engine().calls.length = 0;
    act(() => engine().onEnd());
    expect(engine().calls).toEqual(wantCalls);
    expect(screen.getByRole('button', { name: button })).toBeInTheDocument();
  });

  it('CLOSE pauses, shows the drop zone and keeps the settings', async () => {
    await mount();
    await loadReady();
    fireEvent.change(screen.getByRole('slider', { name: 'Speed' }), { target: { value: '0.75' } });
    fireEvent.click(screen.getByText('CLOSE'));
    expect(engine().calls.at(-1)).toEqual(['pause']);
    expect(screen.getByText('Drop your song here')).toBeInTheDocument();
    await loadReady('/music/next.wav');
    expect(screen.getByText('x0.75')).toBeInTheDocument();
  });
});

describe('views', () => {
  it('HELP shows the guide, playback settings stay, BACK returns, a drop keeps the guide open', async () => {
    await mount();
    await loadReady();
    fireEvent.click(screen.getByText('HELP'));
    expect(screen.getByText('Quick Guide')).toBeInTheDocument();
    expect(screen.getAllByRole('heading', { level: 4 }).map((h) => h.textContent)).toEqual([
      '1) Load a track',
      '2) Playback',
      '3) Waveform and loop',
      '4) Speed and pitch',
      '5) Equalizer',
      '6) Key analysis',
      '7) Reset',
    ]);
    host.drop(['/music/other.wav']);
    expect(screen.getByText('Quick Guide')).toBeInTheDocument();
    fireEvent.click(screen.getByText('BACK TO PLAYER'));
    expect(screen.getByText('other.wav')).toBeInTheDocument();
  });
});

describe('sliders', () => {
  it.each([
    ['Speed', '0.75', 'x0.75', 'x1.00', ['setTempo', 1]],
    ['Pitch', '3', '+3 st', '0 st', ['setPitch', 0]],
    ['LOW', '6', 'LOW (6 dB)', 'LOW (0 dB)', ['setEQ', 0, 0, 0]],
    ['MID', '-4', 'MID (-4 dB)', 'MID (0 dB)', ['setEQ', 0, 0, 0]],
    ['HIGH', '15', 'HIGH (15 dB)', 'HIGH (0 dB)', ['setEQ', 0, 0, 0]],
  ])('%s: a change shows %s, a double-click resets it', async (name, value, changed, reset, engineCall) => {
    await mount();
    await loadReady();
    const slider = screen.getByRole('slider', { name });
    fireEvent.change(slider, { target: { value } });
    expect(screen.getByText(changed)).toBeInTheDocument();
    engine().calls.length = 0;
    fireEvent.doubleClick(slider);
    expect(screen.getByText(reset)).toBeInTheDocument();
    expect(engine().calls).toContainEqual(engineCall);
  });

  it.each([
    ['-12', '-12 st'],
    ['12', '+12 st'],
  ])('pitch %s reads %s', async (value, label) => {
    await mount();
    await loadReady();
    fireEvent.change(screen.getByRole('slider', { name: 'Pitch' }), { target: { value } });
    expect(screen.getByText(label)).toBeInTheDocument();
  });

  it('a volume double-click sets it back to full', async () => {
    await mount();
    await loadReady();
    const slider = screen.getByRole('slider', { name: 'Volume' });
    fireEvent.change(slider, { target: { value: '0.3' } });
    expect(engine().calls).toContainEqual(['setVolume', 0.3]);
    fireEvent.doubleClick(slider);
    expect(slider).toHaveValue('1');
    expect(engine().calls.at(-2)).toEqual(['setVolume', 1]);
  });
});

// Animation frames run by hand, one batch of callbacks per frame.
function manualFrames() {
  const queue = new Map();
  let next = 1;
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => {
    queue.set(next, cb);
    return next++;
  });
  vi.spyOn(window, 'cancelAnimationFrame').mockImplementation((id) => queue.delete(id));
  const frame = () => {
    const due = [...queue.values()];
    queue.clear();
    for (const cb of due) cb(performance.now());
  };
  return { frame, pending: () => queue.size };
}

// Every 2D context the page draws on, the on-screen canvas's and any other.
function watchContexts() {
  const spy = vi.spyOn(HTMLCanvasElement.prototype, 'getContext');
  const contexts = () => [...new Set(spy.mock.results.map((r) => r.value))];
  const onScreen = () => document.querySelector('canvas.waveform-canvas').getContext('2d');
  const draws = (ctx) => ctx.calls.filter((c) => c[0] !== 'setTransform');
  const offScreen = () => contexts().filter((c) => c !== onScreen());
  return {
    onScreen,
    // A paint is any draw call on any canvas; counted per frame.
    paintsOver(frames, count) {
      let paints = 0;
      for (let i = 0; i < count; i++) {
        const before = contexts().reduce((n, c) => n + draws(c).length, 0);
        frames.frame();
        if (contexts().reduce((n, c) => n + draws(c).length, 0) > before) paints++;
      }
      return paints;
    },
    layerDraws: () => offScreen().reduce((n, c) => n + draws(c).length, 0),
    clear: () => contexts().forEach((c) => (c.calls.length = 0)),
  };
}

// What jsdom lacks and the painter watches: size observers, resolution
// queries and the document's fonts, each driven by hand.
function fakeDisplay() {
  const observers = [];
  const queries = [];
  let ratio = 1;
  // jsdom lays nothing out: every element is this wide and 150 px high.
  let width = 750;
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(() => width);
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(150);
  vi.stubGlobal(
    'ResizeObserver',
    class {
      constructor(callback) {
        this.callback = callback;
        observers.push(this);
      }
      observe(element) {
        this.element = element;
      }
      disconnect() {
        this.element = null;
      }
    },
  );
  vi.spyOn(window, 'devicePixelRatio', 'get').mockImplementation(() => ratio);
  window.matchMedia = (media) => {
    const query = new EventTarget();
    query.media = media;
    queries.push(query);
    return query;
  };
  const fonts = new EventTarget();
  Object.defineProperty(document, 'fonts', { configurable: true, value: fonts });
  return {
    queries,
    resize(nextWidth) {
      width = nextWidth;
      observers.filter((o) => o.element).forEach((o) => o.callback([]));
    },
    changeRatio(next) {
      ratio = next;
      queries.at(-1).dispatchEvent(new Event('change'));
    },
    fontsLoaded: () => fonts.dispatchEvent(new Event('loadingdone')),
    restore() {
      vi.unstubAllGlobals();
      delete window.matchMedia;
      delete document.fonts;
    },
  };
}

describe('painting and rendering while nothing or only the position moves', () => {
  let display;
  beforeEach(() => {
    display = fakeDisplay();
  });
  afterEach(() => display.restore());

  async function settledPlayer() {
    const frames = manualFrames();
    const canvases = watchContexts();
    await mount();
    await loadReady();
    canvases.paintsOver(frames, 3);
    canvases.clear();
    return { frames, canvases };
  }

  it('a paused player paints nothing over many frames and asks for none', async () => {
    const { frames, canvases } = await settledPlayer();
    expect(canvases.paintsOver(frames, 200)).toBe(0);
    expect(frames.pending()).toBe(0);
  });

  it('one position change paints once, from the bars layer', async () => {
    const { frames, canvases } = await settledPlayer();
    act(() => engine().onTimeUpdate(3));
    expect(canvases.paintsOver(frames, 50)).toBe(1);
    expect(canvases.layerDraws()).toBe(0);
    const calls = canvases.onScreen().calls.map((c) => c[0]);
    expect(calls).toContain('drawImage');
    // The playhead is the only rectangle: no bar was drawn again.
    expect(calls.filter((c) => c === 'fillRect')).toHaveLength(1);
  });

  it.each([
    ['a zoom step redraws the bars', () => fireEvent.click(screen.getByRole('button', { name: 'Zoom in' })), true],
    ['a new selection keeps them', () => drag(2, 6), false],
    ['a canvas shown again after the guide gets them copied', () => {
      fireEvent.click(screen.getByText('HELP'));
      fireEvent.click(screen.getByText('BACK TO PLAYER'));
    }, false],
  ])('%s, in one paint', async (_name, change, barsAgain) => {
    const { frames, canvases } = await settledPlayer();
    change();
    expect(canvases.paintsOver(frames, 50)).toBe(1);
    expect(canvases.layerDraws() > 0).toBe(barsAgain);
  });

  it.each([
    ['the canvas gets narrower', () => display.resize(700), 1, 700, 1],
    ['the card body changes but not the canvas (the scrollbar)', () => display.resize(750), 0, 750, 1],
    ['the pixel ratio changes', () => display.changeRatio(2), 1, 750, 2],
    ['the fonts finish loading', () => display.fontsLoaded(), 1, 750, 1],
  ])('%s: %i paints, at the size of the moment', async (_name, change, paints, width, ratio) => {
    const { frames, canvases } = await settledPlayer();
    change();
    expect(canvases.paintsOver(frames, 50)).toBe(paints);
    const canvas = document.querySelector('canvas.waveform-canvas');
    expect([canvas.width, canvas.height]).toEqual([width * ratio, 150 * ratio]);
    // A query for the new ratio stands: the next change is seen too.
    expect(display.queries.at(-1).media).toBe(`(resolution: ${ratio}dppx)`);
  });

  it('a position change renders neither the header, the transport row nor the tool cards', async () => {
    await mount();
    await loadReady();
    fireEvent.click(playButton());
    renders.clear();
    for (const t of [0.2, 0.4, 0.6]) act(() => engine().onTimeUpdate(t));
    expect(position()).toHaveValue('0.6');
    expect(Object.fromEntries(renders)).toEqual({});
    // The count is live: a part renders when its own values change.
    fireEvent.change(screen.getByRole('slider', { name: 'Speed' }), { target: { value: '0.75' } });
    expect(Object.fromEntries(renders)).toEqual({ SpeedPitchCard: 1 });
  });
});
