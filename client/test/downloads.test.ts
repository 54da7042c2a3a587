import { describe, expect, it, vi } from 'vitest';
import { Downloads, size } from '../src/page/downloads';

const job = (state: string, extra: Record<string, unknown> = {}) => ({
  id: `job-${state}`,
  kind: 'song',
  title: `歌 ${state}`,
  state,
  filename: '',
  error: '',
  received: 0,
  total: 0,
  path: '',
  ...extra,
});

describe('the downloads section', () => {
  it('lists the jobs newest first with the controls that fit each state', () => {
    const downloads = new Downloads(vi.fn());
    downloads.receive([
      job('downloading', { received: 1048576, total: 4194304 }),
      job('failed', { error: '下载中断：网络连接已中断。' }),
      job('completed', { filename: '晴天.wav' }),
      job('cancelling'),
    ]);
    const items = [...downloads.element.querySelectorAll('li')];
    expect(items.map((item) => item.querySelector('.job-state')?.textContent)).toEqual([
      '下载中',
      '失败',
      '已完成',
      '正在取消',
    ]);
    expect(items.map((item) => [...item.querySelectorAll('button')].map((b) => b.dataset.control))).toEqual([
      ['cancel'],
      ['retry'],
      ['reveal'],
      [],
    ]);
    expect(items[0].querySelector('.job-amount')?.textContent).toBe('1.0 MB / 4.0 MB');
    expect(items[1].querySelector('.job-error')?.textContent).toBe('下载中断：网络连接已中断。');
    expect(items[2].querySelector('.job-amount')?.textContent).toBe('晴天.wav');
  });

  it('sends the control chosen for a job', () => {
    const send = vi.fn();
    const downloads = new Downloads(send);
    downloads.receive([job('queued')]);
    downloads.element.querySelector<HTMLButtonElement>('[data-control=cancel]')!.click();
    expect(send).toHaveBeenCalledWith({ action: 'download-control', id: 'job-queued', control: 'cancel' });
  });

  it('shows titles as text and says when there is nothing', () => {
    const downloads = new Downloads(vi.fn());
    downloads.receive([]);
    expect(downloads.element.querySelector<HTMLElement>('.jobs-empty')!.hidden).toBe(false);
    downloads.receive([job('queued', { title: '<img src=x onerror=alert(1)>' }), { id: 3 }]);
    expect(downloads.element.querySelectorAll('li').length).toBe(1);
    expect(downloads.element.querySelector('img')).toBeNull();
    expect(downloads.element.querySelector('.job-title')?.textContent).toBe('<img src=x onerror=alert(1)>');
  });

  it.each([
    [0, '0 B'],
    [512, '512 B'],
    [1536, '1.5 KB'],
    [5 * 1024 * 1024 * 1024, '5.0 GB'],
  ])('writes %i bytes as %s', (bytes, text) => expect(size(bytes)).toBe(text));
});
