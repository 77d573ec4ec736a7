import { useCallback, useEffect, useRef, useState } from 'react';
import { AudioEngine } from './audio/AudioEngine.js';
import { callCommand, fileDropEvent, toAssetUrl } from './host/hostApi.js';
import { paintWaveform, prepareCanvas } from './waveform/drawWaveform.js';
import { CLICK_THRESHOLD, thumbDragScroll, timeAt, wheel, zoomIn, zoomOut } from './waveform/geometry.js';
import { DropZoneView } from './views/DropZoneView.jsx';
import { PlayerView } from './views/PlayerView.jsx';
import { QuickGuideView } from './views/QuickGuideView.jsx';
import logoUrl from './assets/logo_TN.png';

export const LOGO_URL = logoUrl;
export const WAVEFORM_BINS = 2000;
export const ANALYSIS_DELAY_MS = 100;
export const RESTART_WINDOW = 0.5;
export const AUDIO_EXTENSIONS = ['mp3', 'wav', 'flac', 'ogg', 'aac', 'm4a', 'aiff', 'wma', 'alac'];
export const MAKER_SITE = 'https://velmor.example';

const makerSiteLink = (
  <a href={MAKER_SITE} className="text-decoration-none text-dark text-small" target="_blank" rel="noreferrer">
    {new URL(MAKER_SITE).host}
  </a>
);

// Last path segment, split at both separators; the whole path if that is empty.
export function baseName(path) {
  const parts = path.split(/[\\/]/);
  const last = parts[parts.length - 1];
  return last === '' ? path : last;
}

export function chooseView(file, showHelp) {
  if (file === null) return 'dropZone';
  return showHelp ? 'quickGuide' : 'player';
}

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export function PlayerApp() {
  const [file, setFile] = useState(null);
  const [playing, setPlaying] = useState(false);
  const [isDragOver, setIsDragOver] = useState(false);
  const [speed, setSpeed] = useState(1);
  const [pitch, setPitch] = useState(0);
  const [volume, setVolume] = useState(1);
  const [loop, setLoop] = useState(false);
  const [keyText, setKeyText] = useState('-');
  const [eqHigh, setEqHigh] = useState(0);
  const [eqMid, setEqMid] = useState(0);
  const [eqLow, setEqLow] = useState(0);
  const [filePath, setFilePath] = useState(null);
  const [waveform, setWaveform] = useState([]);
  const [waveformLoading, setWaveformLoading] = useState(false);
  const [audioLoading, setAudioLoading] = useState(false);
  const [trackDuration, setTrackDuration] = useState(0);
  const [currentPosition, setCurrentPosition] = useState(0);
  const [showHelp, setShowHelp] = useState(false);
  const [selection, setSelection] = useState(null);
  const [isSelecting, setIsSelecting] = useState(false);
  const [anchorTime, setAnchorTime] = useState(null);
  const [zoom, setZoom] = useState(1);
  const [scroll, setScroll] = useState(0);

  const canvasRef = useRef(null);
  const cardBodyRef = useRef(null);
  const frameRef = useRef(0);
  const engineRef = useRef(null);
  const loadToken = useRef(0);

  const isReady = !audioLoading && !waveformLoading && waveform.length > 0 && trackDuration > 0;
  const hasSelection = selection !== null && selection.end > selection.start;
  const rangeStart = hasSelection ? selection.start : 0;
  const rangeEnd = hasSelection ? selection.end : trackDuration;

  const loadFile = useCallback((path) => {
    if (typeof path !== 'string' || path === '') return;
    setFile(new File([], baseName(path)));
    setFilePath(path);
    setWaveform([]);
    setSelection(null);
    setKeyText('-');
    setPlaying(false);
    setCurrentPosition(0);
    setTrackDuration(0);
    setZoom(1);
    setScroll(0);
    setAudioLoading(true);
    const token = ++loadToken.current;
    const isCurrent = () => token === loadToken.current;
    const engine = engineRef.current;
    if (!engine) {
      setAudioLoading(false);
      return;
    }
    engine.pause();
    engine
      .loadAudio(toAssetUrl(path))
      .then(
        (duration) => {
          if (isCurrent()) setTrackDuration(duration);
        },
        (error) => console.error('Audio load error:', error),
      )
      .finally(() => {
        if (isCurrent()) setAudioLoading(false);
      });
  }, []);

  const analyze = useCallback(async (path) => {
    if (path == null) return;
    const token = loadToken.current;
    const isCurrent = () => token === loadToken.current;
    setWaveformLoading(true);
    setWaveform([]);
    try {
      const peaks = await callCommand('get_waveform', { path, bins: WAVEFORM_BINS });
      if (isCurrent()) setWaveform(peaks);
    } catch (error) {
      console.error('Waveform error:', error);
    }
    if (isCurrent()) {
      setWaveformLoading(false);
      setKeyText('Analyzing...');
    }
    await delay(ANALYSIS_DELAY_MS);
    try {
      const key = await callCommand('analyze_track', { path });
      if (isCurrent()) setKeyText(key);
    } catch (error) {
      console.error(error);
      if (isCurrent()) setKeyText('Error');
    }
  }, []);

  const browse = useCallback(async () => {
    try {
      const { openFileDialog } = await import('./host/dialogApi.js');
      const path = await openFileDialog({
        multiple: false,
        filters: [{ name: 'Audio', extensions: AUDIO_EXTENSIONS }],
      });
      if (path !== null) loadFile(path);
    } catch (error) {
      console.error('Failed to open file dialog', error);
    }
  }, [loadFile]);

  const togglePlay = () => {
    if (!isReady) return;
    const engine = engineRef.current;
    if (playing) {
      engine?.pause();
    } else {
      if (Math.abs(currentPosition - rangeEnd) < RESTART_WINDOW) engine?.seek(rangeStart);
      engine?.play();
    }
    setPlaying(!playing);
  };

  const closeTrack = () => {
    setFile(null);
    setFilePath(null);
    setPlaying(false);
    setAudioLoading(false);
    setWaveform([]);
    setShowHelp(false);
    engineRef.current?.pause();
  };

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
    const track = event.currentTarget.parentElement;
    const trackWidth = track ? track.getBoundingClientRect().width || 1 : 1;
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

  const handleSeek = (event) => {
    const v = Number(event.target.value);
    engineRef.current?.seek(v);
    setCurrentPosition(v);
  };

  // setupEngine
  useEffect(() => {
    const engine = new AudioEngine();
    engine.onTimeUpdate = (seconds) => setCurrentPosition(seconds);
    engine.onEnd = () => {
      setPlaying(false);
      setCurrentPosition(0);
      engine.seek(0);
    };
    engineRef.current = engine;
    return () => {
      engine.destroy();
      if (engineRef.current === engine) engineRef.current = null;
    };
  }, []);

  // subscribeFileDrop: a subscription that completes after the unmount is
  // undone at once, or a remount would leave two listeners behind.
  useEffect(() => {
    let unsubscribe = null;
    let unmounted = false;
    import('./host/eventApi.js')
      .then(({ subscribeHostEvent }) =>
        subscribeHostEvent(fileDropEvent, (event) => {
          const paths = event?.payload?.paths;
          if (Array.isArray(paths) && paths.length > 0) loadFile(paths[0]);
        }),
      )
      .then((stop) => {
        if (unmounted) stop();
        else unsubscribe = stop;
      })
      .catch((error) => console.error(error));
    return () => {
      unmounted = true;
      unsubscribe?.();
    };
  }, [loadFile]);

  // autoAnalyze: every accepted load makes a new File object.
  useEffect(() => {
    if (file !== null) analyze(filePath);
  }, [file]);

  // applySettings
  useEffect(() => {
    const engine = engineRef.current;
    if (!engine) return;
    engine.setTempo(speed);
    engine.setPitch(pitch);
    engine.setVolume(volume);
    engine.setEQ(eqLow, eqMid, eqHigh);
  }, [speed, pitch, volume, eqLow, eqMid, eqHigh]);

  // watchLoopEnd. With LOOP on, the end of the track restarts the selection
  // too, so a range that ends at (or very near) the track's end repeats.
  useEffect(() => {
    const engine = engineRef.current;
    if (!engine) return;
    engine.onTimeUpdate = (t) => {
      setCurrentPosition(t);
      if (selection && playing && t >= selection.end) {
        if (loop) {
          engine.seek(selection.start);
        } else {
          engine.pause();
          engine.seek(selection.end);
          setCurrentPosition(selection.end);
          setPlaying(false);
        }
      }
    };
    engine.onEnd = () => {
      if (loop && selection && playing) {
        engine.seek(selection.start);
        engine.play();
        setCurrentPosition(selection.start);
        return;
      }
      setPlaying(false);
      setCurrentPosition(0);
      engine.seek(0);
    };
  }, [loop, selection, playing]);

  // runDrawLoop
  useEffect(() => {
    const draw = () => {
      const canvas = canvasRef.current;
      if (!canvas) return;
      const { ctx, width, height } = prepareCanvas(canvas, window.devicePixelRatio);
      if (!ctx) return;
      paintWaveform(ctx, {
        width,
        height,
        peaks: waveform,
        zoom,
        scroll,
        selection,
        duration: trackDuration,
        position: currentPosition,
      });
      if (waveform.length === 0) return;
      frameRef.current = requestAnimationFrame(draw);
    };
    cancelAnimationFrame(frameRef.current);
    frameRef.current = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(frameRef.current);
  }, [waveform, selection, zoom, scroll, currentPosition, trackDuration, playing, loop, file, showHelp]);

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
        p={{
          file,
          playing,
          loop,
          keyText,
          speed,
          pitch,
          volume,
          eqLow,
          eqMid,
          eqHigh,
          waveform,
          waveformLoading,
          trackDuration,
          currentPosition,
          selection,
          zoom,
          scroll,
          isReady,
          rangeStart,
          rangeEnd,
          canvasRef,
          cardBodyRef,
          setLoop,
          setSpeed,
          setPitch,
          setVolume,
          setEqLow,
          setEqMid,
          setEqHigh,
          setShowHelp,
          togglePlay,
          closeTrack,
          handleMouseDown,
          handleMouseMove,
          handleMouseUp,
          handleWheel,
          zoomIn: handleZoomIn,
          zoomOut: handleZoomOut,
          startThumbDrag,
          handleSeek,
        }}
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
