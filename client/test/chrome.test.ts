import { describe, expect, it, vi } from 'vitest';
import { makeChrome } from '../src/page/chrome';

describe('MirnRadioChrome', () => {
  it('keeps the last settings object and shows it', () => {
    const settings = vi.fn();
    const chrome = makeChrome({ settings, openSettings: vi.fn(), openAbout: vi.fn() });
    chrome.receive({ floatingLyricsEnabled: true, connecting: false });
    expect(chrome.current()).toEqual({ floatingLyricsEnabled: true, connecting: false });
    expect(settings).toHaveBeenCalledTimes(1);
  });

  it.each([null, 'text', 3, [1, 2]])('ignores %j', (value) => {
    const settings = vi.fn();
    const chrome = makeChrome({ settings, openSettings: vi.fn(), openAbout: vi.fn() });
    chrome.receive(value);
    expect(settings).not.toHaveBeenCalled();
    expect(chrome.current()).toEqual({});
  });
});
