import { barLayout, labelShown, timeToX } from './geometry.js';
import { formatTime } from '../formatTime.js';

const BAR_COLOURS = [
  [0, '#6c757d'],
  [0.5, '#495057'],
  [1, '#6c757d'],
];

// Paints one frame of the waveform view on ctx, whose transform already maps
// CSS pixels. view: { width, height, peaks, zoom, scroll, selection,
// duration, position }.
export function paintWaveform(ctx, view) {
  ctx.clearRect(0, 0, view.width, view.height);
  if (view.peaks.length === 0) return;
  paintBars(ctx, view);
  paintMarks(ctx, view);
}

// The bars alone: they depend on the size, zoom, scroll and peaks only.
function paintBars(ctx, view) {
  const { width, height, peaks, zoom, scroll } = view;
  const gradient = ctx.createLinearGradient(0, 0, 0, height);
  for (const [stop, colour] of BAR_COLOURS) gradient.addColorStop(stop, colour);
  ctx.fillStyle = gradient;

  // Thin bars are plain rectangles, filled one by one (cheaper than one
  // large path); wide ones are few, so one path of rounded rectangles.
  const { off, bw, first, end } = barLayout(width, zoom, scroll, peaks.length);
  const rounded = bw > 2;
  if (rounded) ctx.beginPath();
  for (let i = first; i < end; i++) {
    const v = peaks[i];
    if (!Number.isFinite(v)) continue;
    const h = v * height;
    const x = i * bw + off;
    const y = (height - h) / 2;
    if (rounded) ctx.roundRect(x, y, bw - 0.5, h, 2);
    else ctx.fillRect(x, y, bw, h);
  }
  if (rounded) ctx.fill();
}

// Selection band, its edges and labels, then the playhead on top.
function paintMarks(ctx, view) {
  const { width, height, peaks, zoom, scroll, selection, duration, position } = view;
  const { total, off } = barLayout(width, zoom, scroll, peaks.length);
  if (selection) {
    const xs = timeToX(selection.start, duration, total, off);
    const xe = timeToX(selection.end, duration, total, off);
    ctx.fillStyle = 'rgba(255, 193, 7, 0.22)';
    ctx.fillRect(xs, 0, xe - xs, height);
    ctx.fillStyle = '#e0a800';
    ctx.fillRect(xs, 0, 2, height);
    ctx.fillRect(xe - 2, 0, 2, height);
    ctx.font = '10px "JetBrains Mono"';
    ctx.fillStyle = '#a57a00';
    if (labelShown(xs, width)) ctx.fillText(formatTime(selection.start), xs + 4, 12);
    if (labelShown(xe, width)) ctx.fillText(formatTime(selection.end), xe - 34, height - 4);
  }

  if (duration > 0) {
    ctx.fillStyle = '#800000ff';
    ctx.fillRect(timeToX(position, duration, total, off), 0, 2, height);
  }
}

// Brings the canvas's backing store to its displayed size times the pixel
// ratio (only when that changed: resizing clears it) and returns the 2D
// context scaled to CSS pixels, with the displayed size.
export function prepareCanvas(canvas, pixelRatio) {
  const ratio = pixelRatio || 1;
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  const pixelWidth = Math.round(width * ratio);
  const pixelHeight = Math.round(height * ratio);
  if (canvas.width !== pixelWidth || canvas.height !== pixelHeight) {
    canvas.width = pixelWidth;
    canvas.height = pixelHeight;
  }
  const ctx = canvas.getContext('2d');
  if (ctx) ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  return { ctx, width, height };
}

// Paints the waveform view like paintWaveform, pixel for pixel, but keeps the
// bars in a layer of the canvas's own pixel size: while only the position or
// the selection moves, a frame is one copy of the layer plus a few marks.
// (A software-rasterised canvas spends most of a frame on 2000 bars.)
export class WaveformPainter {
  layer = null;
  layerKey = null;

  paint(canvas, view, pixelRatio) {
    const ratio = pixelRatio || 1;
    const { ctx, width, height } = prepareCanvas(canvas, ratio);
    if (!ctx) return;
    const full = { ...view, width, height };
    if (full.peaks.length === 0) {
      paintWaveform(ctx, full);
      return;
    }
    const layer = this.barsLayer(canvas, full, ratio);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    // A canvas with no pixels cannot be drawn from; there is nothing to copy.
    if (layer.width > 0 && layer.height > 0) ctx.drawImage(layer, 0, 0);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    paintMarks(ctx, full);
  }

  barsLayer(canvas, view, ratio) {
    const key = [view.peaks, view.zoom, view.scroll, view.width, view.height, ratio, canvas.width, canvas.height];
    if (this.layer && this.layerKey.every((v, i) => v === key[i])) return this.layer;
    this.layer ??= canvas.ownerDocument.createElement('canvas');
    const layer = this.layer;
    if (layer.width !== canvas.width || layer.height !== canvas.height) {
      layer.width = canvas.width;
      layer.height = canvas.height;
    }
    const ctx = layer.getContext('2d');
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, layer.width, layer.height);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    paintBars(ctx, view);
    this.layerKey = key;
    return layer;
  }
}
