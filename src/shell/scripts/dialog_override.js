// Shows the page's alert and confirm boxes as the system's own dialogs.
// Both are asynchronous here: confirm gives a promise of the answer.
(() => {
  'use strict';
  const call = (cmd, args) => window.hostBridge.callCommand(cmd, args);
  window.alert = (message) => {
    call('plugin:dialog|message', { message: String(message ?? '') }).catch(() => {});
  };
  window.confirm = (message) => call('plugin:dialog|confirm', { message: String(message ?? '') });
})();
