// The window's settings as the page keeps them (`MirnRadioChrome`): the shell publishes them,
// and opens the settings and about panels from its menu.

export interface ChromeView {
  settings(state: Record<string, unknown>): void;
  openSettings(): void;
  openAbout(): void;
}

export interface MirnRadioChrome {
  receive(state: unknown): void;
  openSettings(): void;
  openAbout(): void;
  current(): Record<string, unknown>;
}

export function makeChrome(view: ChromeView): MirnRadioChrome {
  let state: Record<string, unknown> = {};
  return Object.freeze({
    receive(next: unknown) {
      if (!next || typeof next !== 'object' || Array.isArray(next)) return;
      state = { ...(next as Record<string, unknown>) };
      view.settings(state);
    },
    openSettings: () => view.openSettings(),
    openAbout: () => view.openAbout(),
    current: () => state,
  });
}
