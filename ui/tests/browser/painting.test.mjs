// The waveform canvas as the page paints it (bars copied from a layer, only
// when something changed) against a from-scratch paintWaveform of the same
// state on a fresh canvas of its size: the pixels must be the same, exactly.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, makeToneWav, openPage, peaks, startServer } from './harness.mjs';
import { maxScroll, timeAt, wheel, zoomIn, zoomOut } from '../../src/waveform/geometry.js';

const srcDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../src');
const SONG = '/music/Tone Steps.wav';
const OTHER = '/music/other take.wav';
const PEAKS = peaks();

let server;

before(async () => {
  server = await startServer({ [SONG]: makeToneWav(12), [OTHER]: makeToneWav(3) });
});

after(async () => {
  await server?.close();
});

// One page at one pixel ratio, with the state it should show worked out by
// the page's own geometry from the same inputs.
function playerAt(ratio) {
  const player = { page: null, model: null };
  const model = { peaks: PEAKS, zoom: 1, scroll: 0, selection: null, duration: 0, position: 0 };
  player.model = model;

  player.open = async () => {
    player.browser = await launchBrowser({ deviceScaleFactor: ratio });
    const { page } = await openPage(player.browser.context, server.origin);
    player.page = page;
    // The page's sources, for the from-scratch reference.
    await page.route('**/__src/**', (route) =>
      route.fulfill({
        path: path.join(srcDir, new URL(route.request().url()).pathname.slice('/__src/'.length)),
        contentType: 'text/javascript',
      }),
    );
    await page.evaluate(
      ({ p, song }) => {
        Object.assign(window.__testHost.replies, { get_waveform: { kind: 'ok', value: p }, analyze_track: { kind: 'ok', value: 'A Minor' } });
        window.__testHost.emit('file-drop', { paths: [song], position: { x: 0, y: 0 } });
      },
      { p: PEAKS, song: SONG },
    );
    await page.getByRole('button', { name: 'Play' }).and(page.locator(':enabled')).waitFor();
    // The engine's duration: the same file decoded at the same rate.
    model.duration = await page.evaluate(async (url) => {
      const context = new AudioContext();
      const decoded = await context.decodeAudioData(await (await fetch(url)).arrayBuffer());
      await context.close();
      return decoded.duration;
    }, `${server.origin}/files/${encodeURIComponent(SONG)}`);
  };

  const canvas = () => player.page.locator('canvas.waveform-canvas');
  const canvasBox = () =>
    canvas().evaluate((c) => {
      const r = c.getBoundingClientRect();
      return { left: r.left, top: r.top, width: r.width };
    });

  // Mouse events at an exact clientX on the canvas, one task per event as a
  // real pointer's (React renders in between); gives the song time there.
  async function mouse(types, clientX) {
    const box = await canvasBox();
    await canvas().evaluate(
      async (c, { list, x, y }) => {
        for (const type of list) {
          c.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y, bubbles: true }));
          await new Promise((r) => setTimeout(r, 0));
        }
      },
      { list: types, x: clientX, y: box.top + 75 },
    );
    return timeAt(clientX, box.left, box.width, model.zoom, model.scroll, model.duration);
  }

  player.clickAt = async (x) => {
    model.position = await mouse(['mousedown', 'mouseup'], x);
  };

  // A drag starts playback: pause it, then seek with the slider.
  player.selectAndPause = async (fromX, toX, seekTo) => {
    const a = await mouse(['mousedown'], fromX);
    const b = await mouse(['mousemove', 'mouseup'], toX);
    model.selection = { start: Math.min(a, b), end: Math.max(a, b) };
    await player.page.getByRole('button', { name: 'Pause' }).click();
    await player.page.waitForTimeout(300);
    model.position = await player.page.getByRole('slider', { name: 'Position' }).evaluate((el, v) => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, String(v));
      el.dispatchEvent(new Event('input', { bubbles: true }));
      return Number(el.value);
    }, seekTo(model.selection));
  };

  player.wheelBy = async (deltaY, ctrlKey) => {
    await canvas().evaluate((c, init) => c.dispatchEvent(new WheelEvent('wheel', { ...init, bubbles: true })), { deltaY, ctrlKey });
    Object.assign(model, wheel(model.zoom, model.scroll, deltaY, ctrlKey));
  };

  player.pressZoom = async (which, times = 1) => {
    for (let i = 0; i < times; i++) {
      await player.page.getByRole('button', { name: which === 'in' ? 'Zoom in' : 'Zoom out' }).click();
      if (which === 'in') model.zoom = zoomIn(model.zoom);
      else Object.assign(model, zoomOut(model.zoom, model.scroll));
    }
  };

  player.canvasBox = canvasBox;

  // The live canvas, once the page has had two frames to paint, against a
  // fresh canvas of its size painted from scratch.
  player.compareWithScratch = () =>
    player.page.evaluate(async (view) => {
      const { paintWaveform } = await import('/__src/waveform/drawWaveform.js');
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const live = document.querySelector('canvas.waveform-canvas');
      const r = window.devicePixelRatio || 1;
      const scratch = document.createElement('canvas');
      scratch.width = live.width;
      scratch.height = live.height;
      const ctx = scratch.getContext('2d');
      ctx.setTransform(r, 0, 0, r, 0, 0);
      paintWaveform(ctx, { ...view, width: live.clientWidth, height: live.clientHeight });
      const a = live.getContext('2d').getImageData(0, 0, live.width, live.height).data;
      const b = ctx.getImageData(0, 0, live.width, live.height).data;
      let differing = 0;
      let painted = 0;
      for (let i = 0; i < a.length; i += 4) {
        if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2] || a[i + 3] !== b[i + 3]) differing++;
        if (a[i + 3] > 0) painted++;
      }
      return {
        differing,
        painted,
        backing: [live.width, live.height],
        wanted: [Math.round(live.clientWidth * r), Math.round(live.clientHeight * r)],
      };
    }, model);

  return player;
}

// Walked through in order on one page; each step changes what the page
// shows and the model alike.
const STEPS = [
  ['zoom 1, playhead at the left edge', async () => {}],
  ['zoom 5.33: plain bars just below the rounded ones', (p) => p.wheelBy(-4330, true)],
  ['zoom 20: rounded bars', async (p) => {
    while (p.model.zoom < 20) await p.pressZoom('in');
  }],
  ['scrolled to the far right', async (p) => {
    await p.wheelBy(1e6, false);
    assert.equal(p.model.scroll, maxScroll(20));
  }],
  ['playhead at the right edge', async (p) => {
    const box = await p.canvasBox();
    await p.clickAt(box.left + box.width - 1);
  }],
  ['playhead at the left edge, zoomed', async (p) => p.clickAt((await p.canvasBox()).left)],
  ['a selection partly outside the view, labels at 69 px and 70 px outside it', async (p) => {
    await p.pressZoom('out', 13);
    await p.wheelBy(-1e6, false);
    await p.wheelBy(300, false);
    const box = await p.canvasBox();
    await p.selectAndPause(box.left - 69, box.left + box.width + 70, (s) => (s.start + s.end) / 2);
  }],
  ['a window resize while paused', (p) => p.page.setViewportSize({ width: 640, height: 950 })],
  ['a render after the resize rewrites the width attribute', (p) => p.page.getByTitle('Toggle Loop Selection').click()],
  ['an empty waveform under the overlay', async (p) => {
    await p.page.evaluate((song) => {
      window.__testHost.replies.get_waveform = { kind: 'hold' };
      window.__testHost.emit('file-drop', { paths: [song], position: { x: 0, y: 0 } });
    }, OTHER);
    await p.page.locator('.loading-overlay').waitFor();
    Object.assign(p.model, { peaks: [], zoom: 1, scroll: 0, selection: null, position: 0, duration: 0 });
  }],
];

for (const ratio of [1, 2]) {
  describe(`at pixel ratio ${ratio} the painted waveform equals a paint from scratch`, () => {
    const player = playerAt(ratio);
    before(() => player.open());
    after(() => player.browser?.close());

    for (const [name, step] of STEPS) {
      it(name, async () => {
        await step(player);
        const result = await player.compareWithScratch();
        assert.deepEqual(result.backing, result.wanted, 'the backing store follows the displayed size');
        assert.equal(result.differing, 0, `${result.differing} pixels differ`);
        if (player.model.peaks.length > 0) assert.ok(result.painted > 1000, `only ${result.painted} pixels painted`);
        else assert.equal(result.painted, 0);
      });
    }
  });
}
