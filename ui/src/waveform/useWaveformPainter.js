import { useCallback, useEffect, useLayoutEffect, useRef } from 'react';
import { WaveformPainter } from './drawWaveform.js';

// Paints the waveform canvas once for every change of what it shows, at most
// once an animation frame, and never while nothing changed: a still picture
// costs nothing. Besides the drawn values, a paint is due when a canvas is
// mounted, when its card body changes size, when the pixel ratio changes,
// when a render rewrote the canvas's width attribute (which clears it:
// requestPaint is handed to the card for that) and when fonts finish loading
// (the selection labels use the page's font). The two refs are the caller's
// and never change.
export function useWaveformPainter(canvasRef, cardBodyRef, view) {
  const { peaks, zoom, scroll, selection, duration, position } = view;
  const frameRef = useRef(0);
  const viewRef = useRef(null);
  const painterRef = useRef(null);
  // The canvas's displayed size at the last paint.
  const paintedSize = useRef({ width: 0, height: 0 });

  const requestPaint = useCallback(() => {
    if (frameRef.current !== 0 || !canvasRef.current) return;
    frameRef.current = requestAnimationFrame(() => {
      frameRef.current = 0;
      const canvas = canvasRef.current;
      if (!canvas || !viewRef.current) return;
      painterRef.current ??= new WaveformPainter();
      painterRef.current.paint(canvas, viewRef.current, window.devicePixelRatio);
      paintedSize.current = { width: canvas.clientWidth, height: canvas.clientHeight };
    });
  }, [canvasRef]);

  // runDrawLoop. Asked for during the commit, so that the paint shares the
  // next frame with this render's own changes: in the web view every frame
  // costs a rendering update of the whole window, and a paint in a frame of
  // its own would double what each position change costs.
  useLayoutEffect(() => {
    viewRef.current = { peaks, zoom, scroll, selection, duration, position };
    requestPaint();
  }, [requestPaint, peaks, zoom, scroll, selection, duration, position]);

  // A resolution query matches one ratio only: re-armed on every change.
  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return undefined;
    let query = null;
    const changed = () => {
      query.removeEventListener('change', changed);
      watch();
      requestPaint();
    };
    const watch = () => {
      query = window.matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
      query.addEventListener('change', changed);
    };
    watch();
    return () => query.removeEventListener('change', changed);
  }, [requestPaint]);

  useEffect(() => {
    const fonts = document.fonts;
    if (typeof fonts?.addEventListener !== 'function') return undefined;
    fonts.addEventListener('loadingdone', requestPaint);
    return () => fonts.removeEventListener('loadingdone', requestPaint);
  }, [requestPaint]);

  useEffect(
    () => () => {
      cancelAnimationFrame(frameRef.current);
      frameRef.current = 0;
    },
    [],
  );

  const attachCanvas = useCallback((canvas) => {
    canvasRef.current = canvas;
    requestPaint();
  }, [canvasRef, requestPaint]);

  const attachCardBody = useCallback((body) => {
    cardBodyRef.current = body;
    if (!body || typeof ResizeObserver === 'undefined') return undefined;
    // The card body also grows when the scrollbar appears; only a new
    // canvas size needs a paint.
    const observer = new ResizeObserver(() => {
      const canvas = canvasRef.current;
      if (canvas && (canvas.clientWidth !== paintedSize.current.width || canvas.clientHeight !== paintedSize.current.height)) {
        requestPaint();
      }
    });
    observer.observe(body);
    return () => {
      observer.disconnect();
      cardBodyRef.current = null;
    };
  }, [canvasRef, cardBodyRef, requestPaint]);

  return { attachCanvas, attachCardBody, requestPaint };
}
