// The downloads section: the window's job list (`MirnRadioDownloads.receive`, newest first) with
// each job's state, progress and the controls that fit it.
import type { DownloadControl, Send } from '../bridge/protocol';
import { clear, h } from './dom';

export interface DownloadJob {
  id: string;
  kind: string;
  title: string;
  state: string;
  filename: string;
  error: string;
  received: number;
  total: number;
  path: string;
}

const stateNames: Record<string, string> = {
  queued: '排队中',
  preparing: '准备中',
  choosing: '选择保存位置',
  downloading: '下载中',
  cancelling: '正在取消',
  completed: '已完成',
  cancelled: '已取消',
  failed: '失败',
};
const cancellable = new Set(['queued', 'preparing', 'choosing', 'downloading']);
const retryable = new Set(['failed', 'cancelled']);

// "12.3 MB" for a number of bytes.
export function size(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${unit === 0 ? value : value.toFixed(1)} ${units[unit]}`;
}

export function jobsOf(value: unknown): DownloadJob[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (job): job is DownloadJob =>
      !!job && typeof job === 'object' && typeof job.id === 'string' && typeof job.state === 'string',
  );
}

export class Downloads {
  readonly element: HTMLElement;
  private readonly list = h('ol', { class: 'jobs' });
  private readonly empty = h('p', { class: 'jobs-empty' }, '还没有下载。在曲库里点“下载”即可保存歌曲或歌单。');

  constructor(private readonly send: Send) {
    this.element = h(
      'section',
      { class: 'downloads', 'data-section': 'downloads' },
      h('h2', {}, '下载'),
      this.empty,
      this.list,
    );
  }

  receive(value: unknown): void {
    const jobs = jobsOf(value);
    clear(this.list);
    this.empty.hidden = jobs.length > 0;
    for (const job of jobs) this.list.append(this.item(job));
  }

  private item(job: DownloadJob): HTMLElement {
    const progress = h('progress', { max: '1', value: '0' });
    progress.value = job.total > 0 ? Math.min(1, job.received / job.total) : 0;
    progress.hidden = job.state !== 'downloading';
    const amount =
      job.state === 'downloading'
        ? `${size(job.received)}${job.total > 0 ? ` / ${size(job.total)}` : ''}`
        : job.state === 'completed'
          ? job.filename
          : '';
    const controls = h('div', { class: 'job-controls' });
    if (cancellable.has(job.state)) controls.append(this.control(job, 'cancel', '取消'));
    if (retryable.has(job.state)) controls.append(this.control(job, 'retry', '重试'));
    if (job.state === 'completed') controls.append(this.control(job, 'reveal', '在文件夹中显示'));
    return h(
      'li',
      { 'data-id': job.id, 'data-state': job.state },
      h('span', { class: 'job-title' }, job.title),
      h('span', { class: 'job-state' }, stateNames[job.state] ?? job.state),
      h('span', { class: 'job-amount' }, amount),
      progress,
      job.error ? h('span', { class: 'job-error' }, job.error) : null,
      controls,
    );
  }

  private control(job: DownloadJob, control: DownloadControl, label: string): HTMLElement {
    const button = h('button', { type: 'button', 'data-control': control }, label);
    button.addEventListener('click', () => this.send({ action: 'download-control', id: job.id, control }));
    return button;
  }
}
