// The settings panel: the floating and menu-bar lyrics, the glass, the site, the window, and the
// updater; and the about panel. Every change is a command to the window, which publishes the new
// settings object back (`MirnRadioChrome.receive`).
import type { DesktopCommand, LineCountCommand, Send, TextSizeCommand } from '../bridge/protocol';
import { command } from '../bridge/protocol';
import { h, openDialog } from './dom';

export class SettingsPanel {
  readonly element: HTMLDialogElement;
  private readonly lyrics = h('input', { type: 'checkbox', name: 'lyrics' });
  private readonly lock = h('input', { type: 'checkbox', name: 'lock' });
  private readonly translation = h('input', { type: 'checkbox', name: 'bilingual' });
  private readonly menuLyrics = h('input', { type: 'checkbox', name: 'menu-lyrics' });
  private readonly lines = h(
    'select',
    { name: 'lines' },
    h('option', { value: 'single' }, '一行'),
    h('option', { value: 'double' }, '两行'),
    h('option', { value: 'triple' }, '三行'),
  );
  private readonly size = h(
    'select',
    { name: 'size' },
    h('option', { value: 'small' }, '小'),
    h('option', { value: 'medium' }, '中'),
    h('option', { value: 'large' }, '大'),
  );
  private readonly glass = h('input', { type: 'range', name: 'glass', min: '0', max: '1', step: '0.05' });
  private readonly site = h('span', { class: 'settings-site' });

  constructor(
    private readonly send: Send,
    ...sections: HTMLElement[]
  ) {
    const button = (label: string, name: DesktopCommand) => {
      const made = h('button', { type: 'button', 'data-command': name }, label);
      made.addEventListener('click', () => this.send(command(name)));
      return made;
    };
    const toggle = (input: HTMLInputElement, label: string, name: DesktopCommand) => {
      input.addEventListener('change', () => this.send(command(name)));
      return h('label', {}, input, label);
    };
    // The values are the options' own, made above.
    this.lines.addEventListener('change', () => this.send(command(this.lines.value as LineCountCommand)));
    this.size.addEventListener('change', () => this.send(command(this.size.value as TextSizeCommand)));
    this.glass.addEventListener('change', () =>
      this.send({ action: 'glass-preferences', transparency: Number(this.glass.value) }),
    );
    const close = h('button', { type: 'button', class: 'close' }, '完成');
    close.addEventListener('click', () => this.element.close());
    this.element = h(
      'dialog',
      { class: 'settings', 'aria-labelledby': 'settings-title' },
      h('h2', { id: 'settings-title' }, '设置'),
      h(
        'fieldset',
        {},
        h('legend', {}, '歌词'),
        toggle(this.lyrics, '悬浮歌词', 'lyrics'),
        toggle(this.lock, '锁定悬浮歌词', 'lock'),
        h('label', {}, '行数', this.lines),
        toggle(this.translation, '双语歌词', 'bilingual'),
        h('label', {}, '字号', this.size),
        toggle(this.menuLyrics, '菜单栏歌词', 'menu-lyrics'),
        button('重置悬浮歌词位置', 'reset-lyrics'),
      ),
      h(
        'fieldset',
        {},
        h('legend', {}, '窗口与站点'),
        h('label', {}, '玻璃透明度', this.glass),
        h('p', {}, '站点：', this.site, ' ', button('切换站点…', 'site')),
        button('全屏', 'fullscreen'),
        button('重新载入', 'reload'),
        button('重新连接本地音频', 'repair'),
        button('退出', 'quit'),
      ),
      ...sections,
      close,
    );
  }

  open(): void {
    openDialog(this.element);
  }

  // The window's settings object.
  show(state: Record<string, unknown>): void {
    const flag = (key: string) => state[key] === true;
    this.lyrics.checked = flag('lyrics');
    this.lock.checked = flag('lock');
    this.translation.checked = flag('translation');
    this.menuLyrics.checked = flag('menuLyrics');
    const lines = typeof state.lines === 'number' ? state.lines : 2;
    this.lines.value = lines <= 1 ? 'single' : lines === 3 ? 'triple' : 'double';
    const size = typeof state.size === 'number' ? state.size : 30;
    this.size.value = size <= 26 ? 'small' : size >= 36 ? 'large' : 'medium';
    if (typeof state.glassTransparency === 'number') this.glass.value = String(state.glassTransparency);
    this.site.textContent = typeof state.origin === 'string' ? state.origin : '';
  }
}

export class AboutPanel {
  readonly element: HTMLDialogElement;
  private readonly site = h('p', { class: 'about-site' });

  constructor() {
    const close = h('button', { type: 'button', class: 'close' }, '好');
    close.addEventListener('click', () => this.element.close());
    this.element = h(
      'dialog',
      { class: 'about', 'aria-labelledby': 'about-title' },
      h('h2', { id: 'about-title' }, 'Tavrin'),
      h('p', {}, '电台客户端：曲库、下载、本地音乐与歌词。音乐由本地音频助手独占输出设备播放。'),
      this.site,
      close,
    );
  }

  open(origin: string): void {
    this.site.textContent = origin ? `站点：${origin}` : '';
    openDialog(this.element);
  }
}
