const SECTIONS = [
  { heading: '1) Load a track', text: 'Drop an audio file in the main area or click to browse.' },
  {
    heading: '2) Playback',
    items: [
      'Play/Pause starts or stops playback.',
      'The progress bar seeks to a specific position.',
      'Volume controls output level.',
    ],
  },
  {
    heading: '3) Waveform and loop',
    items: [
      'Drag on the waveform to select a time range.',
      'Enable LOOP to repeat only the selected range.',
      'Use zoom and the horizontal scrollbar for precise edits.',
    ],
  },
  {
    heading: '4) Speed and pitch',
    items: [
      'Speed changes playback tempo.',
      'Pitch transposes audio in semitones.',
      'Double-click sliders to reset to default values.',
    ],
  },
  { heading: '5) Equalizer', text: 'LOW, MID and HIGH let you shape the sound quickly.' },
  {
    heading: '6) Key analysis',
    text: 'Analysis starts automatically after loading and shows the detected key in the ANALYSIS panel.',
  },
  { heading: '7) Reset', text: 'CLOSE unloads the current track and resets the player state.' },
];

export function QuickGuideView({ onBack, onClose }) {
  return (
    <div className="quick-guide">
      <div className="d-flex justify-content-between align-items-center mb-3">
        <h3 className="mb-0">Quick Guide</h3>
        <div className="d-flex gap-2">
          <button type="button" className="btn btn-outline-dark btn-sm rounded-0" onClick={onBack}>
            <i className="bi bi-arrow-left"></i> BACK TO PLAYER
          </button>
          <button type="button" className="btn btn-outline-danger btn-sm rounded-0" onClick={onClose}>
            <i className="bi bi-x-lg"></i> CLOSE
          </button>
        </div>
      </div>
      {SECTIONS.map((section) => (
        <section key={section.heading}>
          <h4>{section.heading}</h4>
          {section.items ? (
            <ul className="mb-0">
              {section.items.map((item) => (
                <li key={item}>{item}</li>
              ))}
            </ul>
          ) : (
            <p className="mb-0">{section.text}</p>
          )}
        </section>
      ))}
    </div>
  );
}
