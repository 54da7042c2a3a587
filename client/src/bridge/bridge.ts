// The page's side of the native bridge, injected before the page's own scripts in the main
// frame. `window.MirnDesktop` wraps the four message handlers the web process provides.
import type { DesktopCommand, PageMessage } from './protocol';
import { command } from './protocol';

export interface MessageHandler {
  postMessage(message: unknown): unknown;
}

export interface BridgeHandlers {
  mirnDesktop?: MessageHandler;
  mirnAudio?: MessageHandler;
  mirnLocalFile?: MessageHandler;
}

export interface MirnDesktop {
  send(message: PageMessage): void;
  command(name: DesktopCommand): void;
  openLink(url: string): void;
  audio(path: string, body: unknown): unknown;
  file(body: unknown): unknown;
}

// The bridge over the given handlers, or nothing outside the desktop window.
export function makeBridge(handlers: BridgeHandlers | undefined): MirnDesktop | undefined {
  const desktop = handlers?.mirnDesktop;
  if (!desktop) return undefined;
  const send = (message: PageMessage) => {
    desktop.postMessage(typeof message === 'string' ? message : JSON.stringify(message));
  };
  return Object.freeze({
    send,
    command: (name: DesktopCommand) => send(command(name)),
    openLink: (url: string) => send({ action: 'open-link', url }),
    audio: (path: string, body: unknown) => handlers.mirnAudio?.postMessage({ path, body }),
    file: (body: unknown) => handlers.mirnLocalFile?.postMessage(body),
  });
}

// Puts the bridge on `window`, where page script cannot replace it.
export function installBridge(target: Window): void {
  const handlers = (target as Window & { webkit?: { messageHandlers?: BridgeHandlers } }).webkit
    ?.messageHandlers;
  const bridge = makeBridge(handlers);
  if (bridge)
    Object.defineProperty(target, 'MirnDesktop', {
      value: bridge,
      writable: false,
      configurable: false,
    });
}
