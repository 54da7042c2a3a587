// What the page and the desktop window say to each other, in one place: every message the page
// sends over the "mirnDesktop" handler, the entries on `window` the window calls, and the events it
// dispatches. The window checks every message again; these types keep the page's side honest.

// The window's settings and actions the page asks for by name.
export type FloatingLyricsCommand = 'lyrics' | 'lock' | 'bilingual' | 'menu-lyrics' | 'reset-lyrics';
export type LineCountCommand = 'single' | 'double' | 'triple';
export type TextSizeCommand = 'small' | 'medium' | 'large';
export type WindowCommand = 'site' | 'fullscreen' | 'reload' | 'repair' | 'quit' | 'paste-image';
export type MaintenanceCommand = 'cache-size' | 'cache-clear' | 'network-probe';
export type DesktopCommand =
  | FloatingLyricsCommand
  | LineCountCommand
  | TextSizeCommand
  | WindowCommand
  | MaintenanceCommand;

export type UpdateCommand = 'state' | 'download' | 'cancel' | 'install';
export type DownloadControl = 'cancel' | 'retry' | 'reveal';

export interface DownloadRequest {
  action: 'download';
  kind: 'song' | 'playlist';
  id: string;
  level: string;
  title?: string;
  // Straight into the downloads folder, without asking where.
  batch?: boolean;
}

// Every message the page sends the window.
export type PageMessage =
  | 'ready'
  | 'local-audio-ready'
  | 'downloads-list'
  | { action: 'desktop-command'; command: DesktopCommand }
  | { action: 'open-link'; url: string }
  | { action: 'app-update'; command: UpdateCommand }
  | { action: 'glass-preferences'; transparency: number }
  | { action: 'download-control'; id: string; control: DownloadControl }
  | DownloadRequest;

export type Send = (message: PageMessage) => void;

export function command(name: DesktopCommand): PageMessage {
  return { action: 'desktop-command', command: name };
}

// The entries the window calls on the page, by name. Each takes what the window gives as
// unknown and checks it.
export interface PageEntries {
  MirnRadioChrome: { receive(state: unknown): void };
  MirnRadioUpdates: { receive(state: unknown): void; tick(): void };
  MirnRadioCacheControls: { focus(): void; receiveNative(state: unknown): void };
  MirnRadioNetworkDiagnostics: { receiveNative(report: unknown): void };
  MirnRadioPlayback: { save(): boolean };
  TavrinClipboard: { context(): unknown; receiveImage(image: unknown): void };
  MirnRadioDownloads: { receive(jobs: unknown): void };
  MirnLocalAudio: { receive(files: unknown): void };
  // Pairs the helper with the signed-in listener: "paired", "pending" or what went wrong.
  __mirnDesktopPair(origin: string, code: string, reused: boolean): Promise<string>;
}

// The events the window dispatches on `window`, with their details.
export interface WindowEvents {
  // A transport key or the media controls: for the track named, or whatever plays.
  'mirn:local-transport': { action: 'toggle' | 'next' | 'previous' | 'stop'; track?: string };
  // The window's menu asks for a section.
  'mirn:radio-navigate': 'library' | 'downloads' | 'back';
  // The outputs changed; the page asks for them again.
  'mirn:audio-devices': unknown;
}
export type WindowEventName = keyof WindowEvents;

// Hears one of the window's events; its detail comes from outside and is checked by `handle`.
export function onWindowEvent(target: Window, name: WindowEventName, handle: (detail: unknown) => void): void {
  target.addEventListener(name, (event) => handle((event as CustomEvent).detail));
}
