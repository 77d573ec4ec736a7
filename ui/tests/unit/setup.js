import { afterEach, vi } from 'vitest';
import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';

// jsdom has no 2D canvas; a recording stand-in keeps the draw loop quiet.
export function recordingContext() {
  const calls = [];
  const record = (name) => (...args) => calls.push([name, ...args]);
  return {
    calls,
    fillStyle: '',
    font: '',
    createLinearGradient: () => ({ addColorStop: () => {} }),
    clearRect: record('clearRect'),
    fillRect: record('fillRect'),
    roundRect: record('roundRect'),
    beginPath: record('beginPath'),
    fill: record('fill'),
    fillText: record('fillText'),
    drawImage: record('drawImage'),
    setTransform: record('setTransform'),
  };
}

if (typeof HTMLCanvasElement !== 'undefined') {
  HTMLCanvasElement.prototype.getContext = function getContext() {
    this.__ctx ??= recordingContext();
    return this.__ctx;
  };
}

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});
