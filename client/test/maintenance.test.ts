import { describe, expect, it, vi } from 'vitest';
import { cacheText, Maintenance, networkText } from '../src/page/maintenance';

describe('cache and network in plain words', () => {
  it.each([
    [{ estimated: true, bytes: 3 * 1024 * 1024 }, '网页缓存约 3.0 MB。'],
    [{ estimated: true, bytes: 1024, cleared: 5 * 1024 * 1024 }, '已清理约 5.0 MB。网页缓存约 1.0 KB。'],
    [{ estimated: true }, '无法估算缓存大小。'],
    [null, ''],
  ])('says %j as %s', (state, text) => expect(cacheText(state)).toBe(text));

  it.each([
    [{ kind: 'probe', code: 401, http: true, ok: true }, '站点连接正常。'],
    [{ kind: 'probe', code: 502, http: true, ok: false }, '站点有回应，但回应异常（HTTP 502）。'],
    [{ kind: 'probe', code: -1004, http: false, ok: false }, '无法连接站点（错误 -1004），请检查网络、代理或防火墙。'],
  ])('reports %j as %s', (report, text) => expect(networkText(report)).toBe(text));
});

describe('the maintenance section', () => {
  it('asks for the size when the window opens it, and sends each command', () => {
    const send = vi.fn();
    const maintenance = new Maintenance(send);
    maintenance.focus();
    for (const name of ['cache-clear', 'network-probe'])
      maintenance.element.querySelector<HTMLButtonElement>(`[data-command="${name}"]`)!.click();
    expect(send.mock.calls.map(([message]) => message.command)).toEqual(['cache-size', 'cache-clear', 'network-probe']);
    expect(maintenance.element.querySelector('.network-state')?.textContent).toBe('正在检查…');
    maintenance.receiveCache({ estimated: true, bytes: 2048, cleared: 0 });
    expect(maintenance.element.querySelector('.cache-state')?.textContent).toBe('已清理约 0 B。网页缓存约 2.0 KB。');
  });
});
