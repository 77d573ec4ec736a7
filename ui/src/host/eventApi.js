import { callCommand, callbackToId, forgetHostListener } from './hostApi.js';

// Resolves with a function that unsubscribes the handler again.
export async function subscribeHostEvent(event, handler) {
  const eventId = await callCommand('plugin:event|listen', {
    event,
    target: { kind: 'Any' },
    handler: callbackToId(handler),
  });
  return async () => {
    forgetHostListener(event, eventId);
    await callCommand('plugin:event|unlisten', { event, eventId });
  };
}
