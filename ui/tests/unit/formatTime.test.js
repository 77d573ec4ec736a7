// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { formatTime } from '../../src/formatTime.js';

describe('formatTime', () => {
  it.each([
    [0, '0:00'],
    [9.99, '0:09'],
    [65.7, '1:05'],
    [599, '9:59'],
    [3600, '60:00'],
    [-3, '0:00'],
  ])('%s s reads %s', (seconds, text) => {
    expect(formatTime(seconds)).toBe(text);
  });
});
