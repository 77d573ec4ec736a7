import { useRef, useState } from 'react';
import { CLICK_THRESHOLD, thumbDragScroll, timeAt, wheel, zoomIn, zoomOut } from './geometry.js';

// Zoom, scroll and the selected range of the waveform card, with its mouse,
// wheel, zoom-button and scrollbar handlers.
export function useWaveformView(audio, track) {
  const { engineRef, playing, setPlaying, setCurrentPosition } = audio;
  const { file, trackDuration, isReady } = track;
  const [selection, setSelection] = useState(null);
  const [isSelecting, setIsSelecting] = useState(false);
  const [anchorTime, setAnchorTime] = useState(null);
  const [zoom, setZoom] = useState(1);
  const [scroll, setScroll] = useState(0);
  const canvasRef = useRef(null);
  const cardBodyRef = useRef(null);

  // A new load (a new File) starts the view afresh, in the same render; a
  // closed track keeps its view until the next load.
  const [viewOf, setViewOf] = useState(file);
  if (file !== viewOf) {
    setViewOf(file);
    if (file !== null) {
      setSelection(null);
      setZoom(1);
      setScroll(0);
    }
  }

  const hasSelection = selection !== null && selection.end > selection.start;
  const rangeStart = hasSelection ? selection.start : 0;
  const rangeEnd = hasSelection ? selection.end : trackDuration;

  const timeAtEvent = (event) => {
    const canvas = canvasRef.current;
    if (!canvas) return 0;
    const rect = canvas.getBoundingClientRect();
    return timeAt(event.clientX, rect.left, rect.width, zoom, scroll, trackDuration);
  };

  const handleMouseDown = (event) => {
    setAnchorTime(timeAtEvent(event));
    setIsSelecting(true);
    setSelection(null);
  };

  const handleMouseMove = (event) => {
    if (!isSelecting || anchorTime === null) return;
    const t = timeAtEvent(event);
    setSelection({ start: Math.min(anchorTime, t), end: Math.max(anchorTime, t) });
  };

  const handleMouseUp = (event) => {
    if (!isSelecting) return;
    if (anchorTime !== null) {
      const t = timeAtEvent(event);
      const engine = engineRef.current;
      if (Math.abs(t - anchorTime) < CLICK_THRESHOLD) {
        engine?.seek(t);
        setCurrentPosition(t);
        setSelection(null);
      } else {
        const start = Math.min(anchorTime, t);
        setSelection({ start, end: Math.max(anchorTime, t) });
        engine?.seek(start);
        setCurrentPosition(start);
        if (!playing && isReady) {
          engine?.play();
          setPlaying(true);
        }
      }
    }
    setIsSelecting(false);
    setAnchorTime(null);
  };

  const handleWheel = (event) => {
    const next = wheel(zoom, scroll, event.deltaY, event.ctrlKey);
    setZoom(next.zoom);
    setScroll(next.scroll);
  };

  const handleZoomIn = () => setZoom(zoomIn(zoom));

  const handleZoomOut = () => {
    const next = zoomOut(zoom, scroll);
    setZoom(next.zoom);
    setScroll(next.scroll);
  };

  const startThumbDrag = (event) => {
    event.stopPropagation();
    const startX = event.clientX;
    const startScroll = scroll;
    const dragZoom = zoom;
    const trackElement = event.currentTarget.parentElement;
    const trackWidth = trackElement ? trackElement.getBoundingClientRect().width || 1 : 1;
    const onMove = (move) => {
      move.preventDefault();
      setScroll(thumbDragScroll(startScroll, startX, move.clientX, trackWidth, dragZoom));
    };
    const onUp = () => {
      document.removeEventListener('mousemove', onMove);
      document.removeEventListener('mouseup', onUp);
    };
    document.addEventListener('mousemove', onMove);
    document.addEventListener('mouseup', onUp);
  };

  return {
    selection, zoom, scroll, canvasRef, cardBodyRef, hasSelection, rangeStart, rangeEnd,
    handleMouseDown, handleMouseMove, handleMouseUp, handleWheel,
    zoomIn: handleZoomIn, zoomOut: handleZoomOut, startThumbDrag,
  };
}
