import { useCallback, useEffect, useRef, useState } from 'react';
import { AudioEngine } from '../audio/AudioEngine.js';

export const RESTART_WINDOW = 0.5;

// What an engine report makes playback do, given the LOOP toggle, the
// selection and the play flag: t is a reported position in seconds, or null
// for the end of the track. With LOOP on, the end of the track restarts the
// selection too, so a range that ends at (or very near) the track's end
// repeats instead of ending; unless nothing of it can be heard
// (`repeatable` false), which would loop in silence.
export function loopEndStep(t, { selection, playing, loop, repeatable = true }) {
  if (t === null) {
    if (loop && selection && playing && repeatable) return { action: 'restart', at: selection.start };
    return { action: 'rewind', at: 0 };
  }
  if (selection && playing && t >= selection.end) {
    return loop ? { action: 'jump', at: selection.start } : { action: 'stop', at: selection.end };
  }
  return { action: 'none' };
}

// The engine and the two values it reports into: the play flag and the
// shown position. Everything else it returns keeps its identity for the
// component's life, so naming it in a dependency list never reruns anything.
export function useAudioEngine() {
  const [playing, setPlaying] = useState(false);
  const [currentPosition, setPosition] = useState(0);
  const engineRef = useRef(null);
  // The newest position, for callbacks that must stay the same while it moves.
  const positionRef = useRef(0);
  const setCurrentPosition = useCallback((seconds) => {
    positionRef.current = seconds;
    setPosition(seconds);
  }, []);

  // setupEngine. Its reports (onTimeUpdate, onEnd) belong to the loop-end
  // rule of usePlayback, which installs them.
  useEffect(() => {
    const engine = new AudioEngine();
    engineRef.current = engine;
    return () => {
      engine.destroy();
      if (engineRef.current === engine) engineRef.current = null;
    };
  }, []);

  return { engineRef, playing, setPlaying, currentPosition, setCurrentPosition, positionRef };
}

// The playback settings, the loop-end rule and the play button. `range` is
// { selection, isReady, rangeStart, rangeEnd } of this render.
export function usePlayback(audio, { selection, isReady, rangeStart, rangeEnd }) {
  const { engineRef, playing, setPlaying, setCurrentPosition, positionRef } = audio;
  const [speed, setSpeed] = useState(1);
  const [pitch, setPitch] = useState(0);
  const [volume, setVolume] = useState(1);
  const [loop, setLoop] = useState(false);
  const [eqHigh, setEqHigh] = useState(0);
  const [eqMid, setEqMid] = useState(0);
  const [eqLow, setEqLow] = useState(0);

  // applySettings
  useEffect(() => {
    const engine = engineRef.current;
    if (!engine) return;
    engine.setTempo(speed);
    engine.setPitch(pitch);
    engine.setVolume(volume);
    engine.setEQ(eqLow, eqMid, eqHigh);
  }, [engineRef, speed, pitch, volume, eqLow, eqMid, eqHigh]);

  // watchLoopEnd: the one owner of the engine's reports.
  useEffect(() => {
    const engine = engineRef.current;
    if (!engine) return;
    const state = { selection, playing, loop };
    const follow = ({ action, at }) => {
      if (action === 'jump') {
        engine.seek(at);
      } else if (action === 'stop') {
        engine.pause();
        engine.seek(at);
        setCurrentPosition(at);
        setPlaying(false);
      } else if (action === 'restart') {
        engine.seek(at);
        engine.play();
        setCurrentPosition(at);
      } else if (action === 'rewind') {
        // The engine stands where the view shows it.
        setPlaying(false);
        setCurrentPosition(at);
        engine.seek(at);
      }
    };
    engine.onTimeUpdate = (t) => {
      setCurrentPosition(t);
      follow(loopEndStep(t, state));
    };
    engine.onEnd = () =>
      follow(loopEndStep(null, { ...state, repeatable: Boolean(selection) && engine.soundsFrom(selection.start) }));
  }, [engineRef, setCurrentPosition, setPlaying, loop, selection, playing]);

  const togglePlay = useCallback(() => {
    if (!isReady) return;
    const engine = engineRef.current;
    if (playing) {
      engine?.pause();
    } else {
      if (Math.abs(positionRef.current - rangeEnd) < RESTART_WINDOW) engine?.seek(rangeStart);
      engine?.play();
    }
    setPlaying(!playing);
  }, [engineRef, positionRef, setPlaying, isReady, playing, rangeStart, rangeEnd]);

  const handleSeek = useCallback((event) => {
    const v = Number(event.target.value);
    engineRef.current?.seek(v);
    setCurrentPosition(v);
  }, [engineRef, setCurrentPosition]);

  return {
    speed, setSpeed, pitch, setPitch, volume, setVolume, loop, setLoop,
    eqHigh, setEqHigh, eqMid, setEqMid, eqLow, setEqLow,
    togglePlay, handleSeek,
  };
}
