import { describe, expect, it, vi } from 'vitest';
import { commands, NativeRoad } from '../src/page/native';

describe('native commands', () => {
  it('builds the engine commands with their fields', () => {
    expect(commands.load('1001', '晴天', '/api/drive/native/stream/x', 12.5, true)).toEqual({
      action: 'load',
      track: '1001',
      title: '晴天',
      path: '/api/drive/native/stream/x',
      position: 12.5,
      paused: true,
    });
    expect(commands.load('1', 't', 'p', -3).position).toBe(0);
    expect(commands.seek('1001', -1)).toEqual({ action: 'seek', track: '1001', position: 0 });
    expect(commands.seek('1001', 90000).position).toBe(86400);
    // The helper refuses a transport command that does not name its track.
    expect([commands.pause('1001'), commands.resume('1001'), commands.stop('1001')]).toEqual([
      { action: 'pause', track: '1001' },
      { action: 'resume', track: '1001' },
      { action: 'stop', track: '1001' },
    ]);
    expect([
      commands.browserStart('local:1', { title: '晴天' }),
      commands.browserStart('local:2', { title: '雨', artist: '周', album: '', cover: { id: 'c'.repeat(64) } }),
      commands.browserStop('local:1'),
    ]).toEqual([
      { action: 'browser-start', track: 'local:1', title: '晴天' },
      { action: 'browser-start', track: 'local:2', title: '雨', artist: '周', cover: 'c'.repeat(64) },
      { action: 'browser-stop', track: 'local:1' },
    ]);
  });

  it('sends lyric rows with a time and a text, translations only where present', () => {
    expect(
      commands.lyrics('1001', [
        { time: 2, text: '第一句', translation: 'First' },
        { time: 8, text: '第二句', translation: '' },
        { time: Number.NaN, text: '坏' },
        { time: -1, text: '负' },
      ]),
    ).toEqual({
      action: 'lyrics',
      track: '1001',
      lines: [
        { time: 2, text: '第一句', translation: 'First' },
        { time: 8, text: '第二句' },
      ],
    });
  });
});

describe('timed words', () => {
  it('go with their line when every word has a time and a text', () => {
    const words = [
      { time: 2, text: '故事' },
      { time: 2.5, text: '的' },
    ];
    const rows = commands.lyrics('local-1', [
      { time: 2, text: '故事的', words },
      { time: 4, text: '坏的', words: [{ time: 'x', text: '坏' }] as never },
      { time: 6, text: '空的', words: [] },
    ]).lines;
    expect(rows).toEqual([
      { time: 2, text: '故事的', words },
      { time: 4, text: '坏的' },
      { time: 6, text: '空的' },
    ]);
  });
});

describe('the native road', () => {
  it('posts to the three local paths and answers the reply', async () => {
    const request = vi.fn(async (path: string) => ({ path }));
    const road = new NativeRoad(request);
    expect(await road.send(commands.stop('1001'))).toEqual({ path: '/api/drive/native/command' });
    expect(await road.status()).toEqual({ path: '/api/drive/native/status' });
    expect(await road.outputs()).toEqual({ path: '/api/drive/native/outputs' });
    expect(request).toHaveBeenCalledWith('/api/drive/native/command', { action: 'stop', track: '1001' });
    await road.outputs({ select: 'alsa_output.usb', subscribe: true });
    expect(request).toHaveBeenLastCalledWith('/api/drive/native/outputs', {
      mode: 'native',
      select: 'alsa_output.usb',
      subscribe: true,
    });
  });

  it('turns a refused request and a missing bridge into an error reply', async () => {
    const refused = new NativeRoad(async () => {
      throw new Error('本地音频指令无效。');
    });
    expect(await refused.status()).toEqual({ error: '本地音频指令无效。' });
    expect(await new NativeRoad(undefined).status()).toEqual({ error: '本地音频不可用。' });
  });
});
