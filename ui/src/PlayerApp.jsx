import { useCallback, useState } from 'react';
import { useAudioEngine, usePlayback } from './player/usePlayback.js';
import { useTrackLoading } from './player/useTrackLoading.js';
import { useWaveformPainter } from './waveform/useWaveformPainter.js';
import { useWaveformView } from './waveform/useWaveformView.js';
import { DropZoneView } from './views/DropZoneView.jsx';
import { PlayerView } from './views/PlayerView.jsx';
import { QuickGuideView } from './views/QuickGuideView.jsx';
import logoUrl from './assets/logo_TN.png';

export { RESTART_WINDOW } from './player/usePlayback.js';
export { ANALYSIS_DELAY_MS, AUDIO_EXTENSIONS, WAVEFORM_BINS, baseName } from './player/useTrackLoading.js';
export const LOGO_URL = logoUrl;
export const MAKER_SITE = 'https://velmor.example';

const makerSiteLink = (
  <a href={MAKER_SITE} className="text-decoration-none text-dark text-small" target="_blank" rel="noreferrer">
    {new URL(MAKER_SITE).host}
  </a>
);

export function chooseView(file, showHelp) {
  if (file === null) return 'dropZone';
  return showHelp ? 'quickGuide' : 'player';
}

export function PlayerApp() {
  const [isDragOver, setIsDragOver] = useState(false);
  const [showHelp, setShowHelp] = useState(false);

  // Called in this order so that their effects run in it: the engine, the
  // file drop and the analysis, the settings and the loop end, the drawing
  // (which asks for its frame already during the commit: useWaveformPainter).
  const audio = useAudioEngine();
  const track = useTrackLoading(audio, setShowHelp);
  const waveformView = useWaveformView(audio, track);
  const { selection, zoom, scroll, rangeStart, rangeEnd } = waveformView;
  const { isReady } = track;
  const playback = usePlayback(audio, { selection, isReady, rangeStart, rangeEnd });
  const painter = useWaveformPainter(waveformView.canvasRef, waveformView.cardBodyRef, {
    peaks: track.waveform,
    zoom,
    scroll,
    selection,
    duration: track.trackDuration,
    position: audio.currentPosition,
  });

  const openGuide = useCallback(() => setShowHelp(true), []);
  const { file, browse, closeTrack } = track;

  const view = chooseView(file, showHelp);
  let main;
  if (view === 'dropZone') {
    main = (
      <DropZoneView
        isDragOver={isDragOver}
        onBrowse={browse}
        onDragOver={(e) => {
          e.preventDefault();
          setIsDragOver(true);
        }}
        onDragLeave={(e) => {
          e.preventDefault();
          setIsDragOver(false);
        }}
        onDrop={(e) => {
          e.preventDefault();
          setIsDragOver(false);
        }}
      />
    );
  } else if (view === 'quickGuide') {
    main = <QuickGuideView onBack={() => setShowHelp(false)} onClose={closeTrack} />;
  } else {
    main = (
      <PlayerView
        header={{ fileName: file.name, onHelp: openGuide, closeTrack }}
        waveformCard={{
          waveform: track.waveform,
          waveformLoading: track.waveformLoading,
          zoom,
          scroll,
          cardBodyRef: waveformView.cardBodyRef,
          attachCardBody: painter.attachCardBody,
          attachCanvas: painter.attachCanvas,
          requestPaint: painter.requestPaint,
          handleMouseDown: waveformView.handleMouseDown,
          handleMouseMove: waveformView.handleMouseMove,
          handleMouseUp: waveformView.handleMouseUp,
          handleWheel: waveformView.handleWheel,
          zoomIn: waveformView.zoomIn,
          zoomOut: waveformView.zoomOut,
          startThumbDrag: waveformView.startThumbDrag,
        }}
        progress={{ rangeStart, rangeEnd, currentPosition: audio.currentPosition, isReady, handleSeek: playback.handleSeek }}
        transport={{
          loop: playback.loop,
          setLoop: playback.setLoop,
          playing: audio.playing,
          isReady,
          togglePlay: playback.togglePlay,
          volume: playback.volume,
          setVolume: playback.setVolume,
        }}
        settings={playback}
        keyText={track.keyText}
      />
    );
  }

  return (
    <div className="d-flex flex-column min-vh-100">
      <nav className="navbar navbar-expand-lg navbar-light bg-white border-bottom sticky-top">
        <div className="container justify-content-center">
          <img src={LOGO_URL} alt="Logo" className="nav-logo me-2" />
          <span className="fw-bold">Tarnelle</span>
        </div>
      </nav>
      <main className="container py-4 flex-grow-1">{main}</main>
      <footer className="border-top bg-white py-2 mt-auto">
        <div className="container text-center">
          {makerSiteLink}
        </div>
      </footer>
    </div>
  );
}
