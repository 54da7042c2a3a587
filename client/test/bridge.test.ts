import { describe, expect, it, vi } from 'vitest';
import { installBridge, makeBridge } from '../src/bridge/bridge';

const handler = () => ({ postMessage: vi.fn((message: unknown) => message) });

describe('the bridge', () => {
  it('is absent outside the desktop window', () => {
    expect(makeBridge(undefined)).toBeUndefined();
    expect(makeBridge({ mirnAudio: handler() })).toBeUndefined();
  });

  it('sends strings as they are and objects as JSON', () => {
    const desktop = handler();
    const bridge = makeBridge({ mirnDesktop: desktop })!;
    bridge.send('ready');
    bridge.command('lyrics');
    bridge.openLink('https://example.org/');
    expect(desktop.postMessage.mock.calls.map(([message]) => message)).toEqual([
      'ready',
      '{"action":"desktop-command","command":"lyrics"}',
      '{"action":"open-link","url":"https://example.org/"}',
    ]);
  });

  it('passes audio and file requests to their handlers and answers their replies', () => {
    const audio = handler();
    const file = handler();
    const bridge = makeBridge({ mirnDesktop: handler(), mirnAudio: audio, mirnLocalFile: file })!;
    expect(bridge.audio('/api/drive/native/status', { a: 1 })).toEqual({
      path: '/api/drive/native/status',
      body: { a: 1 },
    });
    expect(bridge.file({ ref: 'x' })).toEqual({ ref: 'x' });
  });

  it('cannot be replaced or changed by page script', () => {
    const target = { webkit: { messageHandlers: { mirnDesktop: handler() } } } as unknown as Window;
    installBridge(target);
    const installed = (target as unknown as { MirnDesktop: object }).MirnDesktop;
    expect(() => {
      (target as unknown as { MirnDesktop: object }).MirnDesktop = {};
    }).toThrow();
    expect(Object.isFrozen(installed)).toBe(true);
  });
});
