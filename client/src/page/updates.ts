// The updater's panel (`MirnRadioUpdates`): the phase the application publishes, its progress,
// and the commands that fit it.
import type { UpdateCommand } from '../bridge/protocol';
import { h, showText } from './dom';

export interface UpdateState {
  phase: string;
  message?: string;
  progress?: number;
}

export class UpdatesPanel {
  readonly element: HTMLElement;
  private readonly message = h('p', { class: 'update-message', role: 'status' }, '尚未检查更新。');
  private readonly progress = h('progress', { class: 'update-progress', max: '1', value: '0', hidden: '' });
  private readonly download = h('button', { type: 'button' }, '检查并下载更新');
  private readonly cancel = h('button', { type: 'button', hidden: '' }, '取消');
  private readonly install = h('button', { type: 'button', hidden: '' }, '安装并重启');
  private phase = 'idle';

  constructor(private readonly send: (command: UpdateCommand) => void) {
    this.element = h(
      'section',
      { class: 'updates', 'data-phase': 'idle' },
      h('h3', {}, '更新'),
      this.message,
      this.progress,
      h('div', { class: 'update-actions' }, this.download, this.cancel, this.install),
    );
    this.download.addEventListener('click', () => this.send('download'));
    this.cancel.addEventListener('click', () => this.send('cancel'));
    this.install.addEventListener('click', () => this.send('install'));
  }

  receive(state: unknown): void {
    if (!state || typeof state !== 'object') return;
    const { phase, message, progress } = state as UpdateState;
    if (typeof phase !== 'string') return;
    this.phase = phase;
    this.element.dataset.phase = phase;
    if (typeof message === 'string') showText(this.message, message);
    const busy = phase === 'downloading' || phase === 'verifying';
    this.progress.hidden = !busy;
    this.progress.value = typeof progress === 'number' ? Math.min(1, Math.max(0, progress)) : 0;
    this.download.hidden = busy || phase === 'ready';
    this.cancel.hidden = !(busy || phase === 'ready');
    this.install.hidden = phase !== 'ready';
  }

  // The window's minute tick: the current state again, unless a preparation is on its way.
  tick(): void {
    if (this.phase !== 'downloading' && this.phase !== 'verifying') this.send('state');
  }
}
