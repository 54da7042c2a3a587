import { describe, expect, it, vi } from 'vitest';
import { UpdatesPanel } from '../src/page/updates';

const visible = (panel: UpdatesPanel) =>
  [...panel.element.querySelectorAll('button')].filter((b) => !b.hidden).map((b) => b.textContent);

describe('the updates panel', () => {
  it.each([
    ['idle', ['检查并下载更新']],
    ['downloading', ['取消']],
    ['verifying', ['取消']],
    ['ready', ['取消', '安装并重启']],
    ['error', ['检查并下载更新']],
  ])('offers the commands that fit the phase %s', (phase, buttons) => {
    const panel = new UpdatesPanel(vi.fn());
    panel.receive({ phase, message: 'm', progress: 0.5 });
    expect(visible(panel)).toEqual(buttons);
  });

  it('shows the message and the progress as the application words them', () => {
    const panel = new UpdatesPanel(vi.fn());
    panel.receive({ phase: 'downloading', message: '正在下载更新…', progress: 0.42 });
    expect(panel.element.querySelector('.update-message')?.textContent).toBe('正在下载更新…');
    const progress = panel.element.querySelector('progress') as HTMLProgressElement;
    expect(progress.hidden).toBe(false);
    expect(progress.value).toBeCloseTo(0.42);
  });

  it('sends the chosen command, and the state on the tick unless a download runs', () => {
    const send = vi.fn();
    const panel = new UpdatesPanel(send);
    panel.element.querySelector('button')!.click();
    panel.tick();
    panel.receive({ phase: 'downloading', message: '', progress: 0 });
    panel.tick();
    expect(send.mock.calls.map(([command]) => command)).toEqual(['download', 'state']);
  });

  it('ignores what is not a state', () => {
    const panel = new UpdatesPanel(vi.fn());
    panel.receive(null);
    panel.receive({ phase: 3 });
    expect(panel.element.dataset.phase).toBe('idle');
  });
});
