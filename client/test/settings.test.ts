import { describe, expect, it, vi } from 'vitest';
import { AboutPanel, SettingsPanel } from '../src/page/settings';

function panel() {
  const send = vi.fn();
  const settings = new SettingsPanel(send, document.createElement('section'));
  document.body.replaceChildren(settings.element);
  return { settings, send };
}

describe('the settings panel', () => {
  it('shows the settings object the window publishes', () => {
    const { settings } = panel();
    settings.show({ lyrics: true, lock: false, lines: 3, translation: true, size: 42, menuLyrics: true, glassTransparency: 0.4, origin: 'https://radio.test' });
    const value = (name: string) => settings.element.querySelector<HTMLInputElement>(`[name="${name}"]`)!;
    expect(value('lyrics').checked).toBe(true);
    expect(value('lock').checked).toBe(false);
    expect(value('bilingual').checked).toBe(true);
    expect(value('lines').value).toBe('triple');
    expect(value('size').value).toBe('large');
    expect(value('glass').value).toBe('0.4');
    expect(settings.element.querySelector('.settings-site')?.textContent).toBe('https://radio.test');
  });

  it('sends one desktop command per control', () => {
    const { settings, send } = panel();
    const change = (name: string, value?: string) => {
      const control = settings.element.querySelector<HTMLInputElement>(`[name="${name}"]`)!;
      if (value !== undefined) control.value = value;
      control.dispatchEvent(new Event('change'));
    };
    change('lyrics');
    change('lock');
    change('lines', 'single');
    change('bilingual');
    change('size', 'medium');
    change('menu-lyrics');
    change('glass', '0.25');
    for (const name of ['reset-lyrics', 'site', 'fullscreen', 'reload', 'repair', 'quit'])
      settings.element.querySelector<HTMLButtonElement>(`[data-command="${name}"]`)!.click();
    expect(send.mock.calls.map(([message]) => message)).toEqual([
      ...['lyrics', 'lock', 'single', 'bilingual', 'medium', 'menu-lyrics'].map((command) => ({
        action: 'desktop-command',
        command,
      })),
      { action: 'glass-preferences', transparency: 0.25 },
      ...['reset-lyrics', 'site', 'fullscreen', 'reload', 'repair', 'quit'].map((command) => ({
        action: 'desktop-command',
        command,
      })),
    ]);
  });
});

describe('the about panel', () => {
  it('opens with the site it speaks to', () => {
    const about = new AboutPanel();
    document.body.replaceChildren(about.element);
    about.open('https://radio.test');
    expect(about.element.open).toBe(true);
    expect(about.element.textContent).toContain('站点：https://radio.test');
  });
});
