import { callCommand } from './hostApi.js';

// Resolves with the chosen path, or null when the user cancels.
export function openFileDialog(options) {
  return callCommand('plugin:dialog|open', { options });
}
