import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NativeRoad } from '../src/page/native';
import { LocalPlayer, type LocalTrack, progressOf, siteLyricsFor, songOfFileName } from '../src/page/localplayer';
import type { SiteApi, Song } from '../src/page/site';

const chunk = btoa('ID3 local audio');
const track = (title: string): LocalTrack => ({ title, size: 15, read: async () => chunk });

function setup(
  reply: (body: Record<string, unknown>) => Record<string, unknown> = () => ({ ok: true }),
  lyricsFor?: (name: string) => Promise<{ time: number; text: string }[] | undefined>,
) {
  const sent: Record<string, unknown>[] = [];
  const native = new NativeRoad(async (_, body) => {
    sent.push(body as Record<string, unknown>);
    return reply(body as Record<string, unknown>);
  });
  const before = vi.fn(async () => {});
  const player = new LocalPlayer(native, before, lyricsFor);
  const audio = player.audio;
  let paused = true;
  Object.defineProperty(audio, 'paused', { get: () => paused });
  Object.defineProperty(audio, 'duration', { get: () => 180, configurable: true });
  audio.play = vi.fn(async () => {
    paused = false;
    audio.dispatchEvent(new Event('play'));
    audio.dispatchEvent(new Event('playing'));
  });
  audio.pause = vi.fn(() => {
    if (paused) return;
    paused = true;
    audio.dispatchEvent(new Event('pause'));
  });
  const actions = () => sent.map((body) => body.action);
  return { player, audio, sent, before, actions };
}

describe('the local player', () => {
  beforeEach(() => {
    URL.createObjectURL = vi.fn(() => 'blob:https://music.brackel.example/1');
    URL.revokeObjectURL = vi.fn();
  });
  afterEach(() => vi.restoreAllMocks());

  it('reads the file, stops the helper’s song, then gives the helper its clock', async () => {
    const { player, audio, sent, before, actions } = setup();
    await player.play([track('晴天.flac')], 0);
    expect(before).toHaveBeenCalledOnce();
    expect(sent[0]).toEqual({ action: 'browser-start', track: 'local-1', title: '晴天.flac' });
    expect(sent[1]).toMatchObject({
      action: 'browser-progress',
      track: 'local-1',
      position: 0,
      duration: 180,
      paused: false,
      anchor: true,
    });
    expect(audio.getAttribute('src')).toBe('blob:https://music.brackel.example/1');

    audio.currentTime = 42;
    audio.dispatchEvent(new Event('seeking'));
    audio.dispatchEvent(new Event('seeked'));
    audio.dispatchEvent(new Event('waiting'));
    await player.transport('toggle');
    expect(sent.slice(2).map((body) => [body.action, body.position, body.seeking, body.waiting, body.paused])).toEqual([
      ['browser-progress', 42, true, false, false],
      ['browser-progress', 42, false, false, false],
      ['browser-progress', 42, false, true, false],
      ['browser-progress', 42, false, false, true],
    ]);
    await player.transport('stop');
    expect(actions().at(-1)).toBe('browser-stop');
    expect(sent.at(-1)).toEqual({ action: 'browser-stop', track: 'local-1' });
    expect(player.current).toBe('');
  });

  it('plays a file the window streams by its URL, and reads it through the bridge when it cannot', async () => {
    const { player, audio, sent } = setup();
    const url = 'http://127.0.0.1:41234/6CB6A7EA-6EB3-4D99-AD19-0F9747DA48A8';
    const read = vi.fn(async () => chunk);
    await player.play([{ ...track('晴天.flac'), read, stream: async () => url }], 0);
    expect(audio.getAttribute('src')).toBe(url);
    expect(read).not.toHaveBeenCalled();
    expect(URL.createObjectURL).not.toHaveBeenCalled();
    // Restarted after a failure before the header, it keeps its URL; stopping revokes nothing.
    audio.dispatchEvent(new Event('error'));
    expect(audio.getAttribute('src')).toBe(url);
    await player.transport('stop');
    expect(URL.revokeObjectURL).not.toHaveBeenCalled();

    await player.play([{ ...track('雨.flac'), read, stream: async () => Promise.reject(new Error('文件不可用。')) }], 0);
    expect(read).toHaveBeenCalled();
    expect(audio.getAttribute('src')).toBe('blob:https://music.brackel.example/1');
    expect(sent.filter((body) => body.action === 'browser-start').map((body) => body.title)).toEqual(['晴天.flac', '雨.flac']);
  });

  it('goes on with the next file when one ends, and answers the window’s next and previous', async () => {
    const { player, audio, sent } = setup();
    await player.play([track('一.mp3'), track('二.mp3'), track('三.mp3')], 0);
    audio.dispatchEvent(new Event('ended'));
    await vi.waitFor(() => expect(player.current).toBe('local-2'));
    await player.transport('previous');
    expect(player.current).toBe('local-3');
    const starts = sent.filter((body) => body.action === 'browser-start').map((body) => body.title);
    expect(starts).toEqual(['一.mp3', '二.mp3', '一.mp3']);
    // Each file's clock ends before the next one starts.
    const order = sent.filter((body) => body.action !== 'browser-progress').map((body) => body.action);
    expect(order).toEqual(['browser-start', 'browser-stop', 'browser-start', 'browser-stop', 'browser-start']);
  });

  it('shows why a file cannot play, and what the helper refuses', async () => {
    const { player } = setup((body) =>
      body.action === 'browser-start' ? { error: '请先停止独占播放。', status: 409 } : { ok: true },
    );
    const message = () => player.bar.element.querySelector('.player-message')?.textContent;
    await player.play([{ title: '坏.mp3', size: 15, read: async () => Promise.reject(new Error('文件已移动或无法读取。')) }], 0);
    expect(message()).toBe('文件已移动或无法读取。');
    await player.play([track('好.mp3')], 0);
    expect(message()).toBe('请先停止独占播放。');
  });

  it('starts a file afresh when its media fails before the header, three times, then says it cannot play', async () => {
    const { player, audio } = setup();
    let urls = 0;
    URL.createObjectURL = vi.fn(() => `blob:https://music.brackel.example/${++urls}`);
    await player.play([track('晴天.flac')], 0);
    const message = () => player.bar.element.querySelector('.player-message')?.textContent;
    for (let retry = 1; retry <= 3; retry += 1) {
      audio.dispatchEvent(new Event('error'));
      expect(audio.getAttribute('src')).toBe(`blob:https://music.brackel.example/${retry + 1}`);
      expect(message()).toBe('');
    }
    expect(URL.revokeObjectURL).toHaveBeenCalledTimes(3);
    audio.dispatchEvent(new Event('error'));
    expect(audio.play).toHaveBeenCalledTimes(4);
    expect(message()).toBe('无法播放这个文件。');

    // A failure once the header was read is the file's own: said at once.
    await player.play([track('雨.flac')], 0);
    Object.defineProperty(audio, 'readyState', { get: () => 1, configurable: true });
    audio.dispatchEvent(new Event('error'));
    expect(message()).toBe('无法播放这个文件。');
  });

  it('starts a file afresh when it stays near 0:00 without an error, and leaves one that moves', async () => {
    vi.useFakeTimers();
    try {
      const { player, audio } = setup();
      await player.play([track('晴天.flac')], 0);
      expect(audio.play).toHaveBeenCalledTimes(1);
      Object.defineProperty(audio, 'currentTime', { get: () => 0.02, configurable: true });
      vi.advanceTimersByTime(4000);
      expect(audio.play).toHaveBeenCalledTimes(2);
      Object.defineProperty(audio, 'currentTime', { get: () => 1.5, configurable: true });
      vi.advanceTimersByTime(10000);
      expect(audio.play).toHaveBeenCalledTimes(2);
      expect(player.bar.element.querySelector('.player-message')?.textContent).toBe('');
    } finally {
      vi.useRealTimers();
    }
  });

  it('reports the element’s clock within the helper’s bounds', () => {
    const audio = document.createElement('audio');
    Object.defineProperty(audio, 'duration', { get: () => Number.NaN });
    Object.defineProperty(audio, 'currentTime', { get: () => 90000 });
    expect(progressOf(audio, 'local-1')).toEqual({
      action: 'browser-progress',
      track: 'local-1',
      position: 86400,
      duration: 0,
      paused: true,
      waiting: false,
      seeking: false,
      rate: 1,
      anchor: false,
    });
  });

  it('seeks by the arrow keys’ step within the file', async () => {
    const { player, audio } = setup();
    let now = 0;
    Object.defineProperty(audio, 'currentTime', { get: () => now, set: (value: number) => (now = value) });
    player.seekBy(5);
    expect(now).toBe(0);
    await player.play([track('雨.flac')], 0);
    player.seekBy(5);
    expect(now).toBe(5);
    player.seekBy(-50);
    expect(now).toBe(0);
    now = 178;
    player.seekBy(5);
    expect(now).toBe(180);
  });

  it('sends the site’s lyrics for a file that is one of its songs', async () => {
    const { player, sent } = setup(undefined, async (name) => (name === '晴天.flac' ? [{ time: 2, text: '第一句' }] : undefined));
    await player.play([track('晴天.flac')], 0);
    await vi.waitFor(() => expect(sent.some((body) => body.action === 'lyrics')).toBe(true));
    expect(sent.find((body) => body.action === 'lyrics')).toEqual({
      action: 'lyrics',
      track: 'local-1',
      lines: [{ time: 2, text: '第一句' }],
    });
  });
});

describe('a local file’s own lyrics', () => {
  beforeEach(() => {
    URL.createObjectURL = vi.fn(() => 'blob:https://music.brackel.example/1');
    URL.revokeObjectURL = vi.fn();
  });
  afterEach(() => vi.restoreAllMocks());
  const site = async () => [{ time: 9, text: '站点的歌词' }];
  const lyricsSent = (sent: Record<string, unknown>[]) => sent.filter((body) => body.action === 'lyrics');

  it('sends the lines of the file beside it before the site’s', async () => {
    const { player, sent } = setup(undefined, site);
    const own = { ...track('晴天.flac'), lyrics: async () => ({ lines: [{ time: 2, text: '风', translation: 'wind' }] }) };
    await player.play([own], 0);
    await vi.waitFor(() => expect(lyricsSent(sent)).toHaveLength(1));
    expect(lyricsSent(sent)[0].lines).toEqual([{ time: 2, text: '风', translation: 'wind' }]);
  });

  it('shows lyrics without times as text and sends no lines', async () => {
    const { player, sent } = setup(undefined, site);
    await player.play([{ ...track('雨.flac'), lyrics: async () => ({ text: '第一行\n第二行' }) }], 0);
    const shown = player.element.querySelector('.local-lyrics') as HTMLElement;
    await vi.waitFor(() => expect(shown.hidden).toBe(false));
    expect(shown.textContent).toBe('第一行\n第二行');
    expect(lyricsSent(sent)).toEqual([]);
  });

  it('says why a lyric file cannot be read, plays on and falls back to the site', async () => {
    const { player, sent, audio } = setup(undefined, site);
    const broken = { ...track('晴天.flac'), lyrics: async () => Promise.reject(new Error('歌词文件无法读取。')) };
    await player.play([broken], 0);
    await vi.waitFor(() => expect(lyricsSent(sent)).toHaveLength(1));
    expect(lyricsSent(sent)[0].lines).toEqual([{ time: 9, text: '站点的歌词' }]);
    expect(player.bar.element.querySelector('.player-message')?.textContent).toBe('歌词文件无法读取。');
    expect(audio.paused).toBe(false);
  });
});

describe('lyrics for a local file', () => {
  const song = (id: string, title: string, artist: string, lyrics = true): Song => ({
    id,
    title,
    artist,
    album: '',
    duration: 200,
    lyrics,
  });
  const site = {
    search: vi.fn(async () => [song('1', '晴天', '乙', false), song('2', '晴天', '甲'), song('3', '晴天', '乙')]),
    lyrics: vi.fn(async (id: string) => ({ track: id, lines: [{ time: 1, text: `歌词${id}` }] })),
  } as unknown as SiteApi;

  it.each([
    ['晴天.flac', '歌词2'],
    ['乙 - 晴天.mp3', '歌词3'],
    ['丙 - 晴天.mp3', undefined],
    ['雨天.mp3', undefined],
  ])('%s', async (name, first) => {
    expect((await siteLyricsFor(site, name))?.[0]?.text).toBe(first);
  });

  it('reads the title and the artist from the name', () => {
    expect(songOfFileName('周 - 晴天 - Live.flac')).toEqual({ artist: '周', title: '晴天 - Live' });
    expect(songOfFileName('晴天')).toEqual({ title: '晴天' });
  });

  it('gives nothing when the site cannot be asked', async () => {
    const offline = { search: async () => Promise.reject(new Error('未登录。')) } as unknown as SiteApi;
    expect(await siteLyricsFor(offline, '晴天.mp3')).toBeUndefined();
  });
});
