// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { paintWaveform } from '../../src/waveform/drawWaveform.js';
import { recordingContext } from './setup.js';

const base = {
  width: 800,
  height: 150,
  peaks: new Array(2000).fill(0.5),
  zoom: 1,
  scroll: 0,
  selection: null,
  duration: 100,
  position: 0,
};

function paint(view) {
  const ctx = recordingContext();
  paintWaveform(ctx, { ...base, ...view });
  return ctx.calls;
}

// Rounded to micro-pixels, so float noise does not matter.
const named = (calls, name) =>
  calls
    .filter((c) => c[0] === name)
    .map((c) => c.map((v) => (typeof v === 'number' ? Math.round(v * 1e6) / 1e6 : v)));

describe('paintWaveform', () => {
  it('only clears when there is no waveform', () => {
    expect(paint({ peaks: [] }).map((c) => c[0])).toEqual(['clearRect']);
  });

  it.each([
    ['zoom 1: every bar, plain', 1, 0, 2000, 0],
    ['zoom 20 scrolled half: the visible 100, rounded', 20, 0.5, 0, 100],
  ])('%s', (_name, zoom, scroll, plain, rounded) => {
    // duration 0: no playhead among the plain rectangles
    const calls = paint({ zoom, scroll, duration: 0 });
    expect(named(calls, 'fillRect')).toHaveLength(plain);
    expect(named(calls, 'roundRect')).toHaveLength(rounded);
  });

  it('centres a bar on the middle line and leaves a gap between wide bars', () => {
    const calls = paint({ peaks: [0.4, 0.8], width: 100 });
    // 2 bars over 100 px: 50 px wide, 0.5 px gap, radius 2.
    expect(named(calls, 'roundRect')).toEqual([
      ['roundRect', 0, 45, 49.5, 60, 2],
      ['roundRect', 50, 15, 49.5, 120, 2],
    ]);
  });

  it('skips null values', () => {
    expect(named(paint({ peaks: [0.5, null, 0.5, null] }), 'roundRect')).toHaveLength(2);
  });

  it('draws the band, edges, labels and then the playhead on top', () => {
    const calls = paint({ peaks: [0.5], selection: { start: 12.3, end: 45.6 }, position: 20 });
    const fills = named(calls, 'fillRect');
    expect(fills).toEqual([
      ['fillRect', 98.4, 0, 266.4, 150],
      ['fillRect', 98.4, 0, 2, 150],
      ['fillRect', 362.8, 0, 2, 150],
      ['fillRect', 160, 0, 2, 150],
    ]);
    expect(named(calls, 'fillText')).toEqual([
      ['fillText', '0:12', 102.4, 12],
      ['fillText', '0:45', 330.8, 146],
    ]);
  });

  it.each([
    ['an edge 69 px left of the view keeps its label', -69, 1],
    ['an edge 70 px left of the view loses it', -70, 0],
  ])('%s', (_name, startX, labels) => {
    // 800 px at zoom 2 over 100 s: 16 px a second; the view starts at 50 s.
    const start = 50 + startX / 16;
    const calls = paint({ zoom: 2, scroll: 0.5, selection: { start, end: 60 } });
    const texts = named(calls, 'fillText').map((c) => c[1]);
    expect(texts.length).toBe(labels + 1);
  });

  it('draws no playhead before the duration is known', () => {
    const calls = paint({ zoom: 20, duration: 0 });
    expect(named(calls, 'fillRect')).toHaveLength(0);
  });
});
