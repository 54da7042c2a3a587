import { describe, expect, it, vi } from 'vitest';
import { PlayerBar } from '../src/page/playerbar';

const owner = () => ({ toggle: vi.fn(), seekTo: vi.fn(), step: vi.fn() });

describe('the one player bar', () => {
  it('shows and controls only the player that took it last', () => {
    const bar = new PlayerBar();
    const [site, local] = [owner(), owner()];
    const text = (name: string) => bar.element.querySelector(`.${name}`)?.textContent;
    bar.take(site, { title: '晴天', artist: '周杰伦' });
    bar.take(local, { title: '雨.flac' });
    bar.showTime(site, 50, 200);
    bar.say(site, '站点的消息');
    bar.release(site);
    expect([text('player-title'), text('player-artist'), text('player-time'), text('player-message')]).toEqual([
      '雨.flac',
      '',
      '0:00 / 0:00',
      '',
    ]);
    bar.showButtons(local, { enabled: true, next: true });
    (bar.element.querySelector('.player-toggle') as HTMLButtonElement).click();
    (bar.element.querySelector('.player-next') as HTMLButtonElement).click();
    expect([site.toggle, site.step].map((spy) => spy.mock.calls.length)).toEqual([0, 0]);
    expect(local.toggle).toHaveBeenCalledOnce();
    expect(local.step).toHaveBeenCalledWith('next');
    bar.release(local);
    expect(text('player-title')).toBe('未在播放');
    (bar.element.querySelector('.player-toggle') as HTMLButtonElement).click();
    expect(local.toggle).toHaveBeenCalledOnce();
  });
});
