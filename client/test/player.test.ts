import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NativeRoad } from '../src/page/native';
import { Player, snapshotOf } from '../src/page/player';
import type { SiteApi, Song } from '../src/page/site';

const song: Song = { id: '1001', title: '晴天', artist: '周', album: 'A', duration: 200, lyrics: true };
const streamPath = '/api/drive/native/stream/song000000000000000000001001';

function setup(state: Record<string, unknown>, site: Partial<SiteApi> = {}) {
  const requests: { path: string; body: Record<string, unknown> }[] = [];
  const native = new NativeRoad(async (path, body) => {
    requests.push({ path, body: body as Record<string, unknown> });
    return path === '/api/drive/native/status' ? { ok: true, state } : { ok: true };
  });
  const fullSite = {
    stream: vi.fn(async () => ({ path: streamPath, duration: 200 })),
    lyrics: vi.fn(async () => ({ track: '1001', lines: [{ time: 2, text: '第一句' }] })),
    ...site,
  } as unknown as SiteApi;
  return { player: new Player(fullSite, native), requests };
}

describe('the player', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('loads the stream on the helper, then sends the lyrics', async () => {
    const { player, requests } = setup({});
    await player.play(song);
    expect(requests.map((r) => r.body.action)).toEqual(['load', 'lyrics']);
    expect(requests[0].body).toEqual({
      action: 'load',
      track: '1001',
      title: '晴天',
      path: streamPath,
      position: 0,
      paused: false,
    });
    expect(requests[1].body).toEqual({ action: 'lyrics', track: '1001', lines: [{ time: 2, text: '第一句' }] });
  });

  it('follows the helper every half second', async () => {
    const { player } = setup({ track: '1001', status: 'playing', position: 50, duration: 200, paused: false });
    await player.play(song);
    await vi.advanceTimersByTimeAsync(500);
    expect(player.element.querySelector('.player-time')?.textContent).toBe('0:50 / 3:20');
    const slider = player.element.querySelector('.player-progress') as HTMLInputElement;
    expect([slider.value, slider.max, slider.getAttribute('aria-valuetext')]).toEqual(['50', '200', '0:50 / 3:20']);
    expect(player.element.querySelector('.player-toggle')?.textContent).toBe('暂停');
  });

  it('shows the helper failure exactly, as the engine words it', async () => {
    const failure = '输出设备已被其他程序独占。';
    const { player } = setup({ track: '1001', status: 'error', error: failure });
    await player.play(song);
    await vi.advanceTimersByTimeAsync(500);
    expect(player.element.querySelector('.player-message')?.textContent).toBe(failure);
  });

  it('says when the site gives no stream, and sends nothing to the helper', async () => {
    const { player, requests } = setup({}, {
      stream: vi.fn(async () => Promise.reject(new Error('本地音频尚未配对。'))),
    });
    await player.play(song);
    expect(player.element.querySelector('.player-message')?.textContent).toBe('本地音频尚未配对。');
    expect(requests).toEqual([]);
  });

  it('continues a restored song where it stopped', async () => {
    const { player, requests } = setup({});
    player.restore(song, 42);
    expect(player.position).toBe(42);
    expect(player.element.querySelector('.player-toggle')?.textContent).toBe('继续播放');
    await player.toggle();
    expect(requests[0].body).toMatchObject({ action: 'load', track: '1001', position: 42 });
  });

  it('follows the window transport presses for the song that plays', async () => {
    const { player, requests } = setup({ track: '1001', status: 'playing', position: 1, duration: 200, paused: false });
    const second: Song = { ...song, id: '1002', title: '山丘' };
    player.setQueue([song, second]);
    await player.play(song);
    await vi.advanceTimersByTimeAsync(500);
    await player.transport('toggle', 'other-track');
    await player.transport('toggle', '1001');
    await player.transport('previous', '1001');
    await player.transport('next', '1001');
    const actions = requests.filter((r) => r.path === '/api/drive/native/command').map((r) => r.body.action);
    expect(actions).toEqual(['load', 'lyrics', 'pause', 'load', 'lyrics']);
    expect(requests.find((r) => r.body.action === 'pause')?.body).toEqual({ action: 'pause', track: '1001' });
    expect(player.current?.id).toBe('1002');
    await player.transport('stop', '1002');
    expect(player.current).toBeUndefined();
    expect(requests.at(-1)?.body).toEqual({ action: 'stop', track: '1002' });
    expect(player.element.querySelector('.player-time')?.textContent).toBe('0:00 / 0:00');
    expect(player.element.querySelector('.player-title')?.textContent).toBe('未在播放');
  });

  it('seeks by the arrow keys’ step within the song', async () => {
    const { player, requests } = setup({ track: '1001', status: 'playing', position: 198, duration: 200, paused: false });
    await player.seekBy(5);
    expect(requests).toEqual([]);
    await player.play(song);
    await vi.advanceTimersByTimeAsync(500);
    await player.seekBy(5);
    await player.seekBy(-500);
    const seeks = requests.filter((r) => r.body.action === 'seek').map((r) => r.body.position);
    expect(seeks).toEqual([200, 0]);
  });

  it('reads only well-formed snapshots', () => {
    expect(snapshotOf({})).toBeUndefined();
    expect(snapshotOf({ state: { track: 1, status: 'playing', position: 'x' } })).toEqual({
      track: '',
      status: 'playing',
      position: 0,
      duration: 0,
      paused: true,
      error: '',
      device: '',
    });
  });
});
