// The built page in a real browser, with a scripted host behind it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { artifactsDir, launchBrowser, makeToneWav, openPage, peaks, startServer } from './harness.mjs';

const SONG = '/music/Tone Steps.wav';
const OTHER = '/music/other take.wav';
const LONG = `/music/${'a very long name for a practice take '.repeat(6)}.wav`;
const SONG_SECONDS = 12;

let server;
let browser;

before(async () => {
  server = await startServer({ [SONG]: makeToneWav(SONG_SECONDS), [OTHER]: makeToneWav(3), [LONG]: makeToneWav(2) });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function freshPage(replies = {}) {
  const opened = await openPage(browser.context, server.origin);
  await opened.page.evaluate(
    ({ peakValues, replies: extra }) => {
      Object.assign(
        window.__testHost.replies,
        { get_waveform: { kind: 'ok', value: peakValues }, analyze_track: { kind: 'ok', value: 'A Minor' } },
        extra,
      );
    },
    { peakValues: peaks(), replies },
  );
  return opened;
}

function drop(page, paths) {
  return page.evaluate((p) => window.__testHost.emit('file-drop', { paths: p, position: { x: 10, y: 20 } }), paths);
}

async function loadSong(page, song = SONG) {
  await drop(page, [song]);
  await page.getByRole('button', { name: 'Play' }).and(page.locator(':enabled')).waitFor();
}

const positionOf = (page) => page.getByRole('slider', { name: 'Position' }).evaluate((el) => Number(el.value));

// Waits until the shown position is above (op '>') or below (op '<') a value.
function positionWhere(page, op, bound, timeout = 15000) {
  return page.waitForFunction(
    ({ op: o, bound: b }) => {
      const v = Number(document.querySelector('input[aria-label="Position"]').value);
      return o === '>' ? v > b : v < b;
    },
    { op, bound },
    { polling: 20, timeout },
  );
}

// Wall-clock span the page itself measures, for observations over time.
function pageTimePasses(page, ms) {
  return page.evaluate(
    (span) =>
      new Promise((resolve) => {
        const until = performance.now() + span;
        const tick = () => (performance.now() >= until ? resolve() : requestAnimationFrame(tick));
        tick();
      }),
    ms,
  );
}

// The x of song time t on the canvas, in page coordinates, at zoom 1.
async function canvasX(page, t) {
  const box = await page.locator('canvas.waveform-canvas').boundingBox();
  return { x: box.x + (t / SONG_SECONDS) * box.width, y: box.y + box.height / 2 };
}

async function dragOnCanvas(page, from, to) {
  const a = await canvasX(page, from);
  const b = await canvasX(page, to);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move((a.x + b.x) / 2, a.y);
  await page.mouse.move(b.x, b.y);
  await page.mouse.up();
}

// How many of the canvas's middle-row pixels are painted.
function paintedPixels(page) {
  return page.locator('canvas.waveform-canvas').evaluate((c) => {
    const row = c.getContext('2d').getImageData(0, Math.floor(c.height / 2), c.width, 1).data;
    let n = 0;
    for (let i = 3; i < row.length; i += 4) if (row[i] > 0) n++;
    return n;
  });
}

describe('the page in a browser', () => {
  it('a drop loads the file, draws the waveform and names the key after "Analyzing..."', async () => {
    const { page, problems } = await freshPage({ analyze_track: { kind: 'hold' } });
    await drop(page, [SONG, OTHER]);
    await page.getByText('Analyzing...').waitFor();
    await page.waitForFunction(() => window.__testHost.heldCount('analyze_track') === 1);
    await page.evaluate(() => window.__testHost.release('analyze_track', 'ok', 'A Minor'));
    await page.getByText('A Minor').waitFor();
    await page.getByRole('button', { name: 'Play' }).and(page.locator(':enabled')).waitFor();

    assert.equal(await page.locator('h4', { hasText: 'Tone Steps.wav' }).count(), 1);
    assert.equal(await page.locator('.loading-overlay').count(), 0);
    const painted = await paintedPixels(page);
    assert.ok(painted > 0.9 * (await page.locator('canvas.waveform-canvas').evaluate((c) => c.width)), `painted ${painted}`);
    const calls = await page.evaluate(() => window.__testHost.calls.filter((c) => !c.name.startsWith('plugin:')));
    assert.deepEqual(calls, [
      { name: 'get_waveform', args: { path: SONG, bins: 2000 } },
      { name: 'analyze_track', args: { path: SONG } },
    ]);
    assert.equal(await page.getByText('0:12').count(), 1);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('play advances the position and pause holds it, with no console errors', async () => {
    const { page, problems } = await freshPage();
    await loadSong(page);
    await page.getByRole('button', { name: 'Play' }).click();
    await positionWhere(page, '>', 1);
    await page.getByRole('button', { name: 'Pause' }).click();
    const held = await positionOf(page);
    await pageTimePasses(page, 700);
    assert.equal(await positionOf(page), held);

    mkdirSync(artifactsDir, { recursive: true });
    await page.screenshot({ path: path.join(artifactsDir, 'player.png') });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('at tempo 0.5 the position advances at about half the rate of tempo 1.0', async () => {
    const { page } = await freshPage();
    await loadSong(page);

    // Rate over a span of wall time, once the stage has filled.
    const rate = async () => {
      await page.getByRole('button', { name: 'Play' }).click();
      const start = await positionOf(page);
      await positionWhere(page, '>', start);
      const first = await positionOf(page);
      const t0 = await page.evaluate(() => performance.now());
      await positionWhere(page, '>', first + 0.9, 20000);
      const second = await positionOf(page);
      const t1 = await page.evaluate(() => performance.now());
      await page.getByRole('button', { name: 'Pause' }).click();
      return (second - first) / ((t1 - t0) / 1000);
    };

    const normal = await rate();
    const speed = page.getByRole('slider', { name: 'Speed' });
    await speed.focus();
    for (let i = 0; i < 10; i++) await page.keyboard.press('ArrowLeft');
    await page.getByText('x0.50').waitFor();
    const slow = await rate();
    const ratio = slow / normal;
    assert.ok(ratio > 0.3 && ratio < 0.7, `tempo 1: ${normal.toFixed(2)} s/s, tempo 0.5: ${slow.toFixed(2)} s/s`);
    await page.close();
  });

  it('a drag selects a range, seeks to its start and plays; LOOP jumps back to the start', async () => {
    const { page } = await freshPage();
    await loadSong(page);
    await page.getByTitle('Toggle Loop Selection').click();
    await dragOnCanvas(page, 1, 3);
    await page.getByRole('button', { name: 'Pause' }).waitFor();
    const slider = page.getByRole('slider', { name: 'Position' });
    const min = Number(await slider.getAttribute('min'));
    const max = Number(await slider.getAttribute('max'));
    assert.ok(Math.abs(min - 1) < 0.1 && Math.abs(max - 3) < 0.1, `range ${min}..${max}`);
    // Past the range's middle, then back near its start: the loop jumped.
    await positionWhere(page, '>', (min + max) / 2);
    await positionWhere(page, '<', min + 0.5);
    assert.equal(await page.getByRole('button', { name: 'Pause' }).count(), 1);
    await page.screenshot({ path: path.join(artifactsDir, 'player-loop.png') });
    await page.close();
  });

  it('with LOOP off playback stops at the range end', async () => {
    const { page } = await freshPage();
    await loadSong(page);
    await dragOnCanvas(page, 1, 2.5);
    await page.getByRole('button', { name: 'Play' }).waitFor({ timeout: 15000 });
    const max = Number(await page.getByRole('slider', { name: 'Position' }).getAttribute('max'));
    // The slider's value snaps to its 0.1 s steps.
    const stoppedAt = await positionOf(page);
    assert.ok(Math.abs(stoppedAt - max) < 0.1, `stopped at ${stoppedAt}, range ends at ${max}`);
    await page.close();
  });

  it('the zoom buttons and the scrollbar move the view', async () => {
    const { page } = await freshPage();
    await loadSong(page);
    assert.equal(await page.locator('.custom-scrollbar-thumb').count(), 0);
    const plus = page.getByRole('button', { name: 'Zoom in' });
    for (let i = 0; i < 4; i++) await plus.click();
    assert.equal(await page.locator('.zoom-display').textContent(), '207%');
    const thumb = page.locator('.custom-scrollbar-thumb');
    const box = await thumb.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 150, box.y + box.height / 2, { steps: 5 });
    await page.mouse.up();
    const moved = await thumb.boundingBox();
    assert.ok(Math.abs(moved.x - box.x - 150) < 2, `thumb moved ${moved.x - box.x}px`);

    // The wheel scrolls back to the far left.
    const card = await page.locator('canvas.waveform-canvas').boundingBox();
    await page.mouse.move(card.x + 50, card.y + 50);
    await page.mouse.wheel(0, -5000);
    await page.waitForFunction(() => document.querySelector('.custom-scrollbar-thumb').style.left === '0%');
    await page.getByRole('button', { name: 'Zoom out' }).click();
    assert.equal(await page.locator('.zoom-display').textContent(), '173%');
    await page.close();
  });

  it('a late waveform of an older drop does not replace the newer song', async () => {
    const { page } = await freshPage({ get_waveform: { kind: 'hold' } });
    await drop(page, [OTHER]);
    await page.waitForFunction(() => window.__testHost.heldCount('get_waveform') === 1);
    await drop(page, [SONG]);
    await page.waitForFunction(() => window.__testHost.heldCount('get_waveform') === 2);
    assert.equal(await page.locator('.loading-overlay .spinner').count(), 1);
    assert.equal(await page.getByRole('button', { name: 'Play' }).isDisabled(), true);
    // The newer call is answered first, the older one last.
    await page.evaluate((p) => window.__testHost.release('get_waveform', 'ok', p, { newest: true }), peaks());
    await page.getByRole('button', { name: 'Play' }).and(page.locator(':enabled')).waitFor();
    await page.evaluate(() => window.__testHost.release('get_waveform', 'ok', [0.1, 0.1]));
    await page.getByRole('button', { name: 'Play' }).and(page.locator(':enabled')).waitFor();
    assert.equal(await page.locator('h4', { hasText: 'Tone Steps.wav' }).count(), 1);
    assert.equal(await page.getByText('0:12').count(), 1);
    await page.close();
  });

  it('a failed analyze_track shows "Error"; a long name is cut and keeps the buttons in view', async () => {
    const { page, problems } = await freshPage({ analyze_track: { kind: 'error', value: 'Analysis failed: Unknown sample rate' } });
    await drop(page, [LONG]);
    await page.locator('h2', { hasText: 'Error' }).waitFor();
    const close = await page.getByRole('button', { name: 'CLOSE' }).boundingBox();
    const heading = await page.locator('h4').boundingBox();
    assert.ok(close.x + close.width <= 800, `CLOSE ends at ${close.x + close.width}`);
    assert.ok(heading.x + heading.width < close.x, 'the name overlaps the buttons');
    assert.ok(heading.height < 50, `the name wraps: ${heading.height}px high`);
    assert.deepEqual(problems, ['Analysis failed: Unknown sample rate']);
    await page.close();
  });

  it('a render error shows "Oops!" and "Reload Application" starts the page afresh', async () => {
    // A key reply that is no text cannot be rendered.
    const { page, problems } = await freshPage({ analyze_track: { kind: 'ok', value: { key: 'A Minor' } } });
    await drop(page, [SONG]);
    await page.getByRole('heading', { name: 'Oops!' }).waitFor();
    assert.equal(await page.locator('nav').count(), 0);
    assert.ok(problems.some((p) => p.startsWith('Uncaught error:')), problems.join('\n'));
    await page.getByRole('button', { name: 'Reload Application' }).click();
    await page.getByText('Drop your song here').waitFor();
    await page.waitForFunction(() => window.__testHost.listenerCount('file-drop') === 1);
    await page.close();
  });
});
