// The page's side of the native bridge, injected before the page's own scripts in the main
// frame. `window.MirnDesktop` wraps the four message handlers the web process provides.
(() => {
  'use strict';
  const handlers = window.webkit?.messageHandlers;
  if (!handlers?.mirnDesktop) return;
  const send = (message) =>
    handlers.mirnDesktop.postMessage(typeof message === 'string' ? message : JSON.stringify(message));
  const desktop = Object.freeze({
    send,
    command: (command) => send({ action: 'desktop-command', command }),
    openLink: (url) => send({ action: 'open-link', url }),
    audio: (path, body) => handlers.mirnAudio.postMessage({ path, body }),
    file: (body) => handlers.mirnLocalFile.postMessage(body),
  });
  Object.defineProperty(window, 'MirnDesktop', { value: desktop, writable: false, configurable: false });
})();
