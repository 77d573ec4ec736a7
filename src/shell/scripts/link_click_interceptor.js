// Sends a click on a link out of the page to the system's browser instead of
// navigating the window away from the program's own page.
(() => {
  'use strict';
  const outside = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    const anchor = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!anchor) return;
    let url;
    try {
      url = new URL(anchor.href, window.location.href);
    } catch (_) {
      return;
    }
    if (!outside.includes(url.protocol)) return;
    if (anchor.target !== '_blank' && url.origin === window.location.origin) return;
    event.preventDefault();
    window.hostBridge.callCommand('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})();
