import { useCallback, useEffect, useRef, useState } from 'react';
import { callCommand, fileDropEvent, toAssetUrl } from '../host/hostApi.js';

export const WAVEFORM_BINS = 2000;
export const ANALYSIS_DELAY_MS = 100;
export const AUDIO_EXTENSIONS = ['mp3', 'wav', 'flac', 'ogg', 'aac', 'm4a', 'aiff', 'wma', 'alac'];

// Last path segment, split at both separators; the whole path if that is empty.
export function baseName(path) {
  const parts = path.split(/[\\/]/);
  const last = parts[parts.length - 1];
  return last === '' ? path : last;
}

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// The loaded track: file drops and the file dialog, the engine's load and the
// two analyses, ordered by loadToken so that only the newest load writes.
// Every accepted load makes a new File object; the waveform view starts
// afresh on it.
export function useTrackLoading(audio, setShowHelp) {
  const { engineRef, setPlaying, setCurrentPosition } = audio;
  const [file, setFile] = useState(null);
  const [keyText, setKeyText] = useState('-');
  const [filePath, setFilePath] = useState(null);
  const [waveform, setWaveform] = useState([]);
  const [waveformLoading, setWaveformLoading] = useState(false);
  const [audioLoading, setAudioLoading] = useState(false);
  const [trackDuration, setTrackDuration] = useState(0);
  const loadToken = useRef(0);

  const isReady = !audioLoading && !waveformLoading && waveform.length > 0 && trackDuration > 0;

  const loadFile = useCallback((path) => {
    if (typeof path !== 'string' || path === '') return;
    setFile(new File([], baseName(path)));
    setFilePath(path);
    setWaveform([]);
    setKeyText('-');
    setPlaying(false);
    setCurrentPosition(0);
    setTrackDuration(0);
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
  }, [engineRef, setCurrentPosition, setPlaying]);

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
      const { openFileDialog } = await import('../host/dialogApi.js');
      const path = await openFileDialog({
        multiple: false,
        filters: [{ name: 'Audio', extensions: AUDIO_EXTENSIONS }],
      });
      if (path !== null) loadFile(path);
    } catch (error) {
      console.error('Failed to open file dialog', error);
    }
  }, [loadFile]);

  const closeTrack = useCallback(() => {
    setFile(null);
    setFilePath(null);
    setPlaying(false);
    setAudioLoading(false);
    setWaveform([]);
    setShowHelp(false);
    engineRef.current?.pause();
  }, [engineRef, setPlaying, setShowHelp]);

  // subscribeFileDrop: a subscription that completes after the unmount is
  // undone at once, or a remount would leave two listeners behind.
  useEffect(() => {
    let unsubscribe = null;
    let unmounted = false;
    import('../host/eventApi.js')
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

  // autoAnalyze. `file` is the trigger: every accepted load makes a new File
  // object, so loading the same path again analyses it again. filePath only
  // ever changes in the same render as file.
  useEffect(() => {
    if (file !== null) analyze(filePath);
  }, [file, filePath, analyze]);

  return {
    file, filePath, keyText, waveform, waveformLoading, audioLoading, trackDuration, isReady,
    loadFile, browse, closeTrack,
  };
}
