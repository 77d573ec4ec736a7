import { formatTime } from '../formatTime.js';
import { CANVAS_HEIGHT, FALLBACK_CANVAS_WIDTH, thumbStyle, zoomLabel } from '../waveform/geometry.js';

function WaveformCard({ p }) {
  const showOverlay = p.waveformLoading || p.waveform.length === 0;
  const showScrollbar = p.waveform.length > 0 && p.zoom > 1;
  const width = p.cardBodyRef.current?.clientWidth || FALLBACK_CANVAS_WIDTH;
  return (
    <div className="card rounded-0 mb-4 border-light shadow-sm">
      <div className="card-body p-0 position-relative" ref={p.cardBodyRef} onWheel={p.handleWheel}>
        <canvas
          ref={p.canvasRef}
          className="waveform-canvas"
          width={width}
          height={CANVAS_HEIGHT}
          onMouseDown={p.handleMouseDown}
          onMouseMove={p.handleMouseMove}
          onMouseUp={p.handleMouseUp}
          onMouseLeave={p.handleMouseUp}
        />
        {showOverlay && (
          <div className="loading-overlay">
            <div className="spinner"></div>
          </div>
        )}
        <div className="zoom-controls">
          <button type="button" className="zoom-btn" onClick={p.zoomOut} aria-label="Zoom out">
            <i className="bi bi-dash"></i>
          </button>
          <span className="zoom-display">{zoomLabel(p.zoom)}</span>
          <button type="button" className="zoom-btn" onClick={p.zoomIn} aria-label="Zoom in">
            <i className="bi bi-plus"></i>
          </button>
        </div>
        {showScrollbar && (
          <div className="custom-scrollbar-track">
            <div
              className="custom-scrollbar-thumb"
              style={thumbStyle(p.zoom, p.scroll)}
              onMouseDown={p.startThumbDrag}
            ></div>
          </div>
        )}
      </div>
    </div>
  );
}

function ProgressPanel({ p }) {
  const shownTime = Math.min(p.rangeEnd, Math.max(p.rangeStart, p.currentPosition));
  const max = p.rangeEnd > p.rangeStart ? p.rangeEnd : p.rangeStart;
  return (
    <div className="progress-panel mb-4">
      <div className="progress-labels d-flex justify-content-between">
        <span>{formatTime(p.rangeStart)}</span>
        <span>{formatTime(shownTime)}</span>
        <span>{formatTime(p.rangeEnd)}</span>
      </div>
      <input
        type="range"
        className="form-range"
        aria-label="Position"
        min={p.rangeStart}
        max={max}
        step="0.1"
        value={shownTime}
        disabled={!(p.isReady && p.rangeEnd > p.rangeStart)}
        onChange={p.handleSeek}
      />
    </div>
  );
}

function Slider({ label, min, max, step, value, onValue, resetTo, parse }) {
  return (
    <input
      type="range"
      className="form-range"
      aria-label={label}
      min={min}
      max={max}
      step={step}
      value={value}
      onChange={(e) => onValue(parse(e.target.value))}
      onDoubleClick={() => onValue(resetTo)}
    />
  );
}

function ToolCard({ title, bodyClassName = 'card-body', children }) {
  return (
    <div className="col-md-4">
      <div className="card h-100 border-light rounded-0 shadow-sm tool-card">
        <div className="card-header bg-white fw-bold border-bottom border-light">{title}</div>
        <div className={bodyClassName}>{children}</div>
      </div>
    </div>
  );
}

export function pitchLabel(pitch) {
  return `${pitch > 0 ? '+' : ''}${pitch} st`;
}

export function speedLabel(speed) {
  return `x${speed.toFixed(2)}`;
}

export function PlayerView({ p }) {
  const eqBands = [
    { name: 'LOW', value: p.eqLow, set: p.setEqLow },
    { name: 'MID', value: p.eqMid, set: p.setEqMid },
    { name: 'HIGH', value: p.eqHigh, set: p.setEqHigh },
  ];
  return (
    <div>
      <div className="d-flex justify-content-between align-items-center mb-3">
        <h4 className="mb-0 text-truncate" style={{ maxWidth: '70%' }}>
          <i className="bi bi-music-note"></i> {p.file.name}
        </h4>
        <div className="d-flex gap-2 flex-shrink-0">
          <button type="button" className="btn btn-outline-dark btn-sm rounded-0" onClick={() => p.setShowHelp(true)}>
            <i className="bi bi-question-circle"></i> HELP
          </button>
          <button type="button" className="btn btn-outline-danger btn-sm rounded-0" onClick={p.closeTrack}>
            <i className="bi bi-x-lg"></i> CLOSE
          </button>
        </div>
      </div>

      <WaveformCard p={p} />
      <ProgressPanel p={p} />

      <div className="control-panel mb-4 text-center">
        <div className="d-flex justify-content-center align-items-center gap-4">
          <button
            type="button"
            className={`btn btn-outline-dark rounded-0${p.loop ? ' active bg-dark text-white' : ''}`}
            title="Toggle Loop Selection"
            onClick={() => p.setLoop(!p.loop)}
          >
            <i className="bi bi-repeat"></i> LOOP
          </button>
          <button
            type="button"
            className="btn btn-dark rounded-circle p-0 d-flex align-items-center justify-content-center shadow-sm"
            style={{ width: '64px', height: '64px' }}
            aria-label={p.playing ? 'Pause' : 'Play'}
            disabled={!p.isReady}
            onClick={p.togglePlay}
          >
            <i className={`bi ${p.playing ? 'bi-pause-fill' : 'bi-play-fill'} fs-1`}></i>
          </button>
          <div className="d-flex align-items-center gap-2" style={{ width: '150px' }}>
            <i className="bi bi-volume-up"></i>
            <Slider label="Volume" min="0" max="1" step="0.05" value={p.volume} onValue={p.setVolume} resetTo={1} parse={parseFloat} />
          </div>
        </div>
      </div>

      <div className="row g-3 tool-cards-row">
        <ToolCard title="SPEED / PITCH">
          <div className="form-label small-label text-muted d-flex justify-content-between mb-1">
            <span>SPEED</span>
            <span className="fw-bold">{speedLabel(p.speed)}</span>
          </div>
          <Slider label="Speed" min="0.5" max="1.5" step="0.05" value={p.speed} onValue={p.setSpeed} resetTo={1} parse={parseFloat} />
          <div className="form-label small-label text-muted d-flex justify-content-between mb-1 mt-3">
            <span>PITCH</span>
            <span className="fw-bold">{pitchLabel(p.pitch)}</span>
          </div>
          <Slider label="Pitch" min="-12" max="12" step="1" value={p.pitch} onValue={p.setPitch} resetTo={0} parse={(v) => parseInt(v, 10)} />
        </ToolCard>
        <ToolCard title="EQ">
          {eqBands.map((band, i) => (
            <div key={band.name} className={i < 2 ? 'mb-3' : undefined}>
              <label className="form-label small text-muted">{`${band.name} (${band.value} dB)`}</label>
              <Slider label={band.name} min="-15" max="15" step="1" value={band.value} onValue={band.set} resetTo={0} parse={(v) => parseInt(v, 10)} />
            </div>
          ))}
        </ToolCard>
        <ToolCard title="ANALYSIS" bodyClassName="card-body d-flex flex-column justify-content-center">
          <div className="text-center">
            <h2 className="display-4 fw-bold mb-0">{p.keyText}</h2>
            <div className="small text-muted">DETECTED KEY</div>
          </div>
          <div className="text-center text-muted small p-2 bg-light">Analysis runs automatically on load</div>
        </ToolCard>
      </div>
    </div>
  );
}
