// Arithmetic of the waveform view, in CSS pixels and song seconds. The
// zoomed song is W * zoom wide; scroll is the fraction of it left of the view.
export const CANVAS_HEIGHT = 150;
export const FALLBACK_CANVAS_WIDTH = 800;
export const MIN_ZOOM = 1;
export const MAX_ZOOM = 20;
export const ZOOM_STEP = 1.2;
export const WHEEL_ZOOM_FACTOR = 0.001;
export const WHEEL_SCROLL_DIVISOR = 1000;
export const CLICK_THRESHOLD = 0.05;
export const LABEL_MARGIN = 70;

export function clamp(value, low, high) {
  return Math.min(high, Math.max(low, value));
}

export function maxScroll(zoom) {
  return 1 - 1 / zoom;
}

export function zoomIn(zoom) {
  return Math.min(MAX_ZOOM, zoom * ZOOM_STEP);
}

export function zoomOut(zoom, scroll) {
  const next = Math.max(MIN_ZOOM, zoom / ZOOM_STEP);
  return { zoom: next, scroll: Math.min(scroll, maxScroll(next)) };
}

export function wheel(zoom, scroll, deltaY, ctrlKey) {
  if (ctrlKey) {
    const change = -deltaY * WHEEL_ZOOM_FACTOR;
    const next = clamp(zoom + change * zoom, MIN_ZOOM, MAX_ZOOM);
    return { zoom: next, scroll: clamp(scroll, 0, maxScroll(next)) };
  }
  const next = scroll + (deltaY / WHEEL_SCROLL_DIVISOR) * (1 / zoom);
  return { zoom, scroll: clamp(next, 0, maxScroll(zoom)) };
}

export function thumbDragScroll(startScroll, startX, x, trackWidth, zoom) {
  return clamp(startScroll + (x - startX) / trackWidth, 0, maxScroll(zoom));
}

export function thumbStyle(zoom, scroll) {
  return { left: `${scroll * 100}%`, width: `${(1 / zoom) * 100}%` };
}

export function zoomLabel(zoom) {
  return `${Math.round(zoom * 100)}%`;
}

// Song time under a pointer at clientX over a canvas whose left edge and
// displayed width are given.
export function timeAt(clientX, canvasLeft, canvasWidth, zoom, scroll, duration) {
  const x = clientX - canvasLeft;
  const zoomedWidth = canvasWidth * zoom;
  const t = ((x + scroll * zoomedWidth) / zoomedWidth) * duration;
  return clamp(t, 0, duration);
}

// Which bars can be visible, and where bar 0 starts.
export function barLayout(width, zoom, scroll, count) {
  const total = width * zoom;
  const off = -scroll * total;
  if (count === 0) return { total, off, bw: 0, first: 0, end: 0 };
  const bw = total / count;
  const first = Math.max(0, Math.floor(-off / bw));
  const end = Math.min(count, Math.ceil((width - off) / bw));
  return { total, off, bw, first, end };
}

export function timeToX(t, duration, total, off) {
  return (t / duration) * total + off;
}

export function labelShown(x, width) {
  return -LABEL_MARGIN < x && x < width + LABEL_MARGIN;
}
