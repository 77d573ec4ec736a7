// The one place the page touches the host's injected objects (see
// ui/HOST_API.md). They are looked up at call time, so a host that installs
// them before the page's scripts run is all that is needed.
// Name of the event the host sends when files are dropped on the window.
export const fileDropEvent = 'file-drop';

function hostBridge() {
  const bridge = globalThis.hostBridge;
  if (!bridge) throw new Error('host bridge unavailable');
  return bridge;
}

export function callCommand(name, args) {
  try {
    return Promise.resolve(hostBridge().callCommand(name, args));
  } catch (error) {
    return Promise.reject(error);
  }
}

export function toAssetUrl(path) {
  return hostBridge().toAssetUrl(path);
}

export function callbackToId(callback, once = false) {
  return hostBridge().callbackToId(callback, once);
}

export function forgetHostListener(event, eventId) {
  globalThis.hostEventRegistry?.unregisterListener(event, eventId);
}
