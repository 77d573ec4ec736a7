import { useLayoutEffect } from 'react';
import { formatTime } from '../formatTime.js';
import { CANVAS_HEIGHT, FALLBACK_CANVAS_WIDTH, thumbStyle, zoomLabel } from '../waveform/geometry.js';
import { AnalysisCard, EqCard, SpeedPitchCard, TrackHeader, TransportRow } from './PlayerControls.jsx';

function WaveformCard({ w }) {
  const showOverlay = w.waveformLoading || w.waveform.length === 0;
  const showScrollbar = w.waveform.length > 0 && w.zoom > 1;
  const width = w.cardBodyRef.current?.clientWidth || FALLBACK_CANVAS_WIDTH;
  // A new width attribute clears the canvas (it is written during the commit,
  // so the paint is asked for before the browser shows the frame): width is
  // a trigger here, not an input.
  const { requestPaint } = w;
  useLayoutEffect(requestPaint, [requestPaint, width]);
  return (
    <div className="card rounded-0 mb-4 border-light shadow-sm">
      <div className="card-body p-0 position-relative" ref={w.attachCardBody} onWheel={w.handleWheel}>
        <canvas
          ref={w.attachCanvas}
          className="waveform-canvas"
          width={width}
          height={CANVAS_HEIGHT}
          onMouseDown={w.handleMouseDown}
          onMouseMove={w.handleMouseMove}
          onMouseUp={w.handleMouseUp}
          onMouseLeave={w.handleMouseUp}
        />
        {showOverlay && (
          <div className="loading-overlay">
            <div className="spinner"></div>
          </div>
        )}
        <div className="zoom-controls">
          <button type="button" className="zoom-btn" onClick={w.zoomOut} aria-label="Zoom out">
            <i className="bi bi-dash"></i>
          </button>
          <span className="zoom-display">{zoomLabel(w.zoom)}</span>
          <button type="button" className="zoom-btn" onClick={w.zoomIn} aria-label="Zoom in">
            <i className="bi bi-plus"></i>
          </button>
        </div>
        {showScrollbar && (
          <div className="custom-scrollbar-track">
            <div
              className="custom-scrollbar-thumb"
              style={thumbStyle(w.zoom, w.scroll)}
              onMouseDown={w.startThumbDrag}
            ></div>
          </div>
        )}
      </div>
    </div>
  );
}

function ProgressPanel({ rangeStart, rangeEnd, currentPosition, isReady, handleSeek }) {
  const shownTime = Math.min(rangeEnd, Math.max(rangeStart, currentPosition));
  const max = rangeEnd > rangeStart ? rangeEnd : rangeStart;
  return (
    <div className="progress-panel mb-4">
      <div className="progress-labels d-flex justify-content-between">
        <span>{formatTime(rangeStart)}</span>
        <span>{formatTime(shownTime)}</span>
        <span>{formatTime(rangeEnd)}</span>
      </div>
      <input
        type="range"
        className="form-range"
        aria-label="Position"
        min={rangeStart}
        max={max}
        step="0.1"
        value={shownTime}
        disabled={!(isReady && rangeEnd > rangeStart)}
        onChange={handleSeek}
      />
    </div>
  );
}

// Each group goes to the part that shows it; the memoised parts see only
// values that stay the same while the position moves.
export function PlayerView({ header, waveformCard, progress, transport, settings, keyText }) {
  return (
    <div>
      <TrackHeader {...header} />
      <WaveformCard w={waveformCard} />
      <ProgressPanel {...progress} />
      <TransportRow {...transport} />
      <div className="row g-3 tool-cards-row">
        <SpeedPitchCard speed={settings.speed} setSpeed={settings.setSpeed} pitch={settings.pitch} setPitch={settings.setPitch} />
        <EqCard
          eqLow={settings.eqLow}
          setEqLow={settings.setEqLow}
          eqMid={settings.eqMid}
          setEqMid={settings.setEqMid}
          eqHigh={settings.eqHigh}
          setEqHigh={settings.setEqHigh}
        />
        <AnalysisCard keyText={keyText} />
      </div>
    </div>
  );
}
