// Page benchmarks (not tests): the waveform's paints in chromium and the
// time-stretch stage's cost per 8192-frame block. Run: npm run bench
// (after npm run build). Prints one line per figure.
import { SimpleFilter, SoundTouch, WebAudioBufferSource } from 'soundtouchjs';
import { launchBrowser, makeToneWav, openPage, peaks, startServer } from '../tests/browser/harness.mjs';

const BLOCK = 8192;
const RATE = 44100;

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mean = values.reduce((a, b) => a + b, 0) / values.length;
  return { mean, median: sorted[Math.floor(sorted.length / 2)], p95: sorted[Math.floor(sorted.length * 0.95)] };
}

const fmt = (s) => `mean ${s.mean.toFixed(3)} ms, median ${s.median.toFixed(3)} ms, p95 ${s.p95.toFixed(3)} ms`;

// The stage as the shifter drives it: a stereo source, SoundTouch, and one
// 8192-frame extract per audio callback.
function stretchBlocks(tempo, pitch, blocks) {
  const frames = RATE * 60;
  const left = new Float32Array(frames);
  const right = new Float32Array(frames);
  for (let i = 0; i < frames; i++) {
    left[i] = Math.sin((2 * Math.PI * 220 * i) / RATE) * 0.3;
    right[i] = Math.sin((2 * Math.PI * 330 * i) / RATE) * 0.3;
  }
  const buffer = { numberOfChannels: 2, length: frames, duration: frames / RATE, getChannelData: (c) => (c ? right : left) };
  const soundTouch = new SoundTouch();
  soundTouch.tempo = tempo;
  soundTouch.pitch = pitch;
  const filter = new SimpleFilter(new WebAudioBufferSource(buffer), soundTouch);
  const out = new Float32Array(BLOCK * 2);
  for (let i = 0; i < 20; i++) filter.extract(out, BLOCK); // warm-up
  const times = [];
  for (let i = 0; i < blocks; i++) {
    const t0 = performance.now();
    filter.extract(out, BLOCK);
    times.push(performance.now() - t0);
  }
  return stats(times);
}

for (const [tempo, semitones] of [
  [1, 0],
  [0.5, 0],
  [1.5, 0],
  [1, 12],
  [0.75, -5],
]) {
  const s = stretchBlocks(tempo, 2 ** (semitones / 12), 150);
  const budget = (BLOCK / RATE) * 1000;
  console.log(
    `stretch block (8192 frames, tempo ${tempo}, pitch ${semitones} st): ${fmt(s)} (${((s.mean / budget) * 100).toFixed(1)} % of the ${budget.toFixed(0)} ms a block plays)`,
  );
}

// The page's paints, timed: every animation-frame callback is one (the
// painter is the page's only user of frames), with the 2000-bar waveform.
function timeFrames() {
  window.__frameTimes = [];
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) =>
    raf((t) => {
      const t0 = performance.now();
      cb(t);
      window.__frameTimes.push(performance.now() - t0);
    });
}

const server = await startServer({ '/bench/song.wav': makeToneWav(30) });
const browser = await launchBrowser();
try {
  const { page: p } = await openPage(browser.context, server.origin, timeFrames);
  await p.evaluate((v) => {
    window.__testHost.replies.get_waveform = { kind: 'ok', value: v };
    window.__testHost.replies.analyze_track = { kind: 'ok', value: 'A Minor' };
    window.__testHost.emit('file-drop', { paths: ['/bench/song.wav'], position: { x: 0, y: 0 } });
  }, peaks(2000));
  await p.getByRole('button', { name: 'Play' }).and(p.locator(':enabled')).waitFor();
  // during(arg): runs in the page while the frames are counted, for 3 s.
  const measure = async (label, during = () => {}, arg = null) => {
    await p.evaluate(() => (window.__frameTimes = []));
    await p.evaluate(during, arg);
    await p.evaluate(() => new Promise((r) => setTimeout(r, 3000)));
    const times = await p.evaluate(() => {
      clearInterval(window.__driver);
      return window.__frameTimes;
    });
    console.log(`waveform paints, ${label}: ${times.length ? `${fmt(stats(times))} over ` : ''}${times.length} paints in 3 s`);
  };
  // Wheel steps every 50 ms, to and fro: each one paints the bars anew.
  const wheeling = (ctrlKey) => {
    let step = 0;
    window.__driver = setInterval(() => {
      const deltaY = step++ % 2 ? 20 : -20;
      document.querySelector('.waveform-canvas').dispatchEvent(new WheelEvent('wheel', { deltaY, ctrlKey, bubbles: true }));
    }, 50);
  };
  await measure('zoom 1, paused');
  await measure('zoom 1 to 1.02 and back by the wheel (bars every paint)', wheeling, true);
  await p.getByRole('button', { name: 'Play' }).click();
  await measure('zoom 1, playing (the position only: layer copy)');
  for (let i = 0; i < 17; i++) await p.getByRole('button', { name: 'Zoom in' }).click();
  console.log(`zoom now ${await p.locator('.zoom-display').textContent()}`);
  await measure('zoom 20, playing');
  await p.getByRole('button', { name: 'Pause' }).click();
  await measure('zoom 20, paused');
  await measure('zoom 20, scrolled to and fro by the wheel', wheeling, false);
} finally {
  await browser.close();
  await server.close();
}
