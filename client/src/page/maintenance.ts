// The cache panel (`MirnRadioCacheControls`) and the network check
// (`MirnRadioNetworkDiagnostics`), in plain words, inside the settings panel.
import type { MaintenanceCommand, Send } from '../bridge/protocol';
import { command } from '../bridge/protocol';
import { h } from './dom';
import { size } from './downloads';

export function cacheText(state: unknown): string {
  if (!state || typeof state !== 'object') return '';
  const { bytes, cleared } = state as { bytes?: unknown; cleared?: unknown };
  if (typeof bytes !== 'number') return '无法估算缓存大小。';
  const now = `网页缓存约 ${size(bytes)}。`;
  return typeof cleared === 'number' ? `已清理约 ${size(cleared)}。${now}` : now;
}

export function networkText(report: unknown): string {
  if (!report || typeof report !== 'object') return '';
  const { code, http, ok } = report as { code?: unknown; http?: unknown; ok?: unknown };
  if (ok === true) return '站点连接正常。';
  if (http === true) return `站点有回应，但回应异常（HTTP ${String(code)}）。`;
  return `无法连接站点（错误 ${String(code)}），请检查网络、代理或防火墙。`;
}

export class Maintenance {
  readonly element: HTMLElement;
  private readonly cache = h('p', { class: 'cache-state', role: 'status' }, '缓存大小未知。');
  private readonly network = h('p', { class: 'network-state', role: 'status' });

  constructor(private readonly send: Send) {
    const button = (label: string, name: MaintenanceCommand, before: () => void) => {
      const made = h('button', { type: 'button', 'data-command': name }, label);
      made.addEventListener('click', () => {
        before();
        this.send(command(name));
      });
      return made;
    };
    this.element = h(
      'section',
      { class: 'maintenance' },
      h('h3', {}, '缓存与网络'),
      this.cache,
      button('估算缓存', 'cache-size', () => (this.cache.textContent = '正在估算…')),
      button('清理缓存', 'cache-clear', () => (this.cache.textContent = '正在清理…')),
      this.network,
      button('检查网络', 'network-probe', () => (this.network.textContent = '正在检查…')),
    );
  }

  // The window asks to see the cache panel: it shows and asks for the size.
  focus(): void {
    this.element.scrollIntoView?.();
    this.cache.textContent = '正在估算…';
    this.send(command('cache-size'));
  }

  receiveCache(state: unknown): void {
    const text = cacheText(state);
    if (text) this.cache.textContent = text;
  }

  receiveNetwork(report: unknown): void {
    const text = networkText(report);
    if (text) this.network.textContent = text;
  }
}
