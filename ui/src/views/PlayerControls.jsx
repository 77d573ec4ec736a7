import { memo } from 'react';

// The parts of the player view that do not show the position: each renders
// again only when its own values change, not 5 times a second during playback.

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

const parseWhole = (v) => parseInt(v, 10);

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

export const TrackHeader = memo(function TrackHeader({ fileName, onHelp, closeTrack }) {
  return (
    <div className="d-flex justify-content-between align-items-center mb-3">
      <h4 className="mb-0 text-truncate" style={{ maxWidth: '70%' }}>
        <i className="bi bi-music-note"></i> {fileName}
      </h4>
      <div className="d-flex gap-2 flex-shrink-0">
        <button type="button" className="btn btn-outline-dark btn-sm rounded-0" onClick={onHelp}>
          <i className="bi bi-question-circle"></i> HELP
        </button>
        <button type="button" className="btn btn-outline-danger btn-sm rounded-0" onClick={closeTrack}>
          <i className="bi bi-x-lg"></i> CLOSE
        </button>
      </div>
    </div>
  );
});

export const TransportRow = memo(function TransportRow({ loop, setLoop, playing, isReady, togglePlay, volume, setVolume }) {
  return (
    <div className="control-panel mb-4 text-center">
      <div className="d-flex justify-content-center align-items-center gap-4">
        <button
          type="button"
          className={`btn btn-outline-dark rounded-0${loop ? ' active bg-dark text-white' : ''}`}
          title="Toggle Loop Selection"
          onClick={() => setLoop(!loop)}
        >
          <i className="bi bi-repeat"></i> LOOP
        </button>
        <button
          type="button"
          className="btn btn-dark rounded-circle p-0 d-flex align-items-center justify-content-center shadow-sm"
          style={{ width: '64px', height: '64px' }}
          aria-label={playing ? 'Pause' : 'Play'}
          disabled={!isReady}
          onClick={togglePlay}
        >
          <i className={`bi ${playing ? 'bi-pause-fill' : 'bi-play-fill'} fs-1`}></i>
        </button>
        <div className="d-flex align-items-center gap-2" style={{ width: '150px' }}>
          <i className="bi bi-volume-up"></i>
          <Slider label="Volume" min="0" max="1" step="0.05" value={volume} onValue={setVolume} resetTo={1} parse={parseFloat} />
        </div>
      </div>
    </div>
  );
});

export const SpeedPitchCard = memo(function SpeedPitchCard({ speed, setSpeed, pitch, setPitch }) {
  return (
    <ToolCard title="SPEED / PITCH">
      <div className="form-label small-label text-muted d-flex justify-content-between mb-1">
        <span>SPEED</span>
        <span className="fw-bold">{speedLabel(speed)}</span>
      </div>
      <Slider label="Speed" min="0.5" max="1.5" step="0.05" value={speed} onValue={setSpeed} resetTo={1} parse={parseFloat} />
      <div className="form-label small-label text-muted d-flex justify-content-between mb-1 mt-3">
        <span>PITCH</span>
        <span className="fw-bold">{pitchLabel(pitch)}</span>
      </div>
      <Slider label="Pitch" min="-12" max="12" step="1" value={pitch} onValue={setPitch} resetTo={0} parse={parseWhole} />
    </ToolCard>
  );
});

export const EqCard = memo(function EqCard({ eqLow, setEqLow, eqMid, setEqMid, eqHigh, setEqHigh }) {
  const eqBands = [
    { name: 'LOW', value: eqLow, set: setEqLow },
    { name: 'MID', value: eqMid, set: setEqMid },
    { name: 'HIGH', value: eqHigh, set: setEqHigh },
  ];
  return (
    <ToolCard title="EQ">
      {eqBands.map((band, i) => (
        <div key={band.name} className={i < 2 ? 'mb-3' : undefined}>
          <label className="form-label small text-muted">{`${band.name} (${band.value} dB)`}</label>
          <Slider label={band.name} min="-15" max="15" step="1" value={band.value} onValue={band.set} resetTo={0} parse={parseWhole} />
        </div>
      ))}
    </ToolCard>
  );
});

export const AnalysisCard = memo(function AnalysisCard({ keyText }) {
  return (
    <ToolCard title="ANALYSIS" bodyClassName="card-body d-flex flex-column justify-content-center">
      <div className="text-center">
        <h2 className="display-4 fw-bold mb-0">{keyText}</h2>
        <div className="small text-muted">DETECTED KEY</div>
      </div>
      <div className="text-center text-muted small p-2 bg-light">Analysis runs automatically on load</div>
    </ToolCard>
  );
});
