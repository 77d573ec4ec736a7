// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  barLayout,
  labelShown,
  thumbDragScroll,
  thumbStyle,
  timeAt,
  wheel,
  zoomIn,
  zoomLabel,
  zoomOut,
} from '../../src/waveform/geometry.js';

describe('zoom buttons', () => {
  it('plus steps by 1.2 from 1 and caps at 20', () => {
    const seen = [];
    let z = 1;
    for (let i = 0; i < 18; i++) {
      z = zoomIn(z);
      seen.push(z);
    }
    expect(seen[0]).toBeCloseTo(1.2);
    expect(seen[1]).toBeCloseTo(1.44);
    expect(seen[15]).toBeCloseTo(18.4884, 3);
    expect(seen[16]).toBe(20);
    expect(seen[17]).toBe(20);
    expect(seen.slice(0, 4).map(zoomLabel)).toEqual(['120%', '144%', '173%', '207%']);
    expect(zoomLabel(20)).toBe('2000%');
  });

  it.each([
    ['from 20', 20, 0, 20 / 1.2, 0],
    ['at 1 stays at 1', 1, 0, 1, 0],
    ['pulls a far-right scroll back', 4, 0.75, 4 / 1.2, 1 - 1.2 / 4],
    ['keeps a scroll that still fits', 4, 0.1, 4 / 1.2, 0.1],
  ])('minus %s', (_name, zoom, scroll, wantZoom, wantScroll) => {
    const next = zoomOut(zoom, scroll);
    expect(next.zoom).toBeCloseTo(wantZoom);
    expect(next.scroll).toBeCloseTo(wantScroll);
  });
});

describe('wheel', () => {
  it.each([
    ['ctrl, delta -100 zooms by 1.1', 2, 0, -100, true, 2.2, 0],
    ['ctrl, delta 100 zooms by 0.9', 2, 0, 100, true, 1.8, 0],
    ['ctrl zoom is capped at 20', 19.5, 0, -1000, true, 20, 0],
    ['ctrl zoom never goes below 1', 1.05, 0, 500, true, 1, 0],
    ['ctrl zoom out clamps the scroll', 4, 0.75, 100, true, 3.6, 1 - 1 / 3.6],
    ['no ctrl at zoom 1 changes nothing', 1, 0, 300, false, 1, 0],
    ['no ctrl: delta 100 moves a tenth of the view', 2, 0.2, 100, false, 2, 0.25],
    ['no ctrl: scroll stops at the right end', 2, 0.45, 500, false, 2, 0.5],
    ['no ctrl: scroll stops at the left end', 2, 0.05, -500, false, 2, 0],
  ])('%s', (_name, zoom, scroll, deltaY, ctrl, wantZoom, wantScroll) => {
    const next = wheel(zoom, scroll, deltaY, ctrl);
    expect(next.zoom).toBeCloseTo(wantZoom);
    expect(next.scroll).toBeCloseTo(wantScroll);
  });
});

describe('timeAt', () => {
  it.each([
    ['left edge, no zoom', 100, 100, 800, 1, 0, 60, 0],
    ['middle, no zoom', 500, 100, 800, 1, 0, 60, 30],
    ['middle at zoom 2 scrolled half', 500, 100, 800, 2, 0.5, 60, 45],
    ['left of the canvas clamps to 0', 50, 100, 800, 1, 0, 60, 0],
    ['right of the canvas clamps to the end', 950, 100, 800, 1, 0, 60, 60],
  ])('%s', (_name, clientX, left, width, zoom, scroll, duration, want) => {
    expect(timeAt(clientX, left, width, zoom, scroll, duration)).toBeCloseTo(want);
  });
});

describe('barLayout', () => {
  it('draws every bar at zoom 1', () => {
    expect(barLayout(750, 1, 0, 2000)).toMatchObject({ first: 0, end: 2000 });
  });

  it.each([
    ['zoom 5.33: thin bars', 5.33, false],
    ['zoom 5.34: wide bars', 5.34, true],
  ])('750 px and 2000 values, %s', (_name, zoom, wide) => {
    expect(barLayout(750, zoom, 0, 2000).bw > 2).toBe(wide);
  });

  it('keeps only the bars inside a zoomed, scrolled view', () => {
    // 800 px at zoom 20: bars are 8 px wide, the view starts at bar 1000.
    const layout = barLayout(800, 20, 0.5, 2000);
    expect(layout.bw).toBe(8);
    expect(layout.first).toBe(1000);
    expect(layout.end).toBe(1100);
  });
});

describe('labels and scrollbar', () => {
  it.each([
    [-69, true],
    [-70, false],
    [800 + 69, true],
    [800 + 70, false],
  ])('an edge at x = %s is labelled: %s', (x, shown) => {
    expect(labelShown(x, 800)).toBe(shown);
  });

  it('places the thumb by scroll and sizes it by zoom', () => {
    expect(thumbStyle(4, 0.25)).toEqual({ left: '25%', width: '25%' });
  });

  it.each([
    ['moves by the pointer share of the track', 0.1, 100, 140, 400, 4, 0.2],
    ['stops at the far right', 0.7, 0, 400, 400, 4, 0.75],
    ['stops at the far left', 0.1, 300, 0, 400, 4, 0],
  ])('a thumb drag %s', (_name, startScroll, startX, x, trackWidth, zoom, want) => {
    expect(thumbDragScroll(startScroll, startX, x, trackWidth, zoom)).toBeCloseTo(want);
  });
});
