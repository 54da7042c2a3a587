import { describe, expect, it, vi } from 'vitest';
import { NativeRoad } from '../src/page/native';
import { OutputChoice, outputsOf } from '../src/page/outputs';

const list = {
  defaultName: '内置扬声器',
  devices: [
    { id: 'a', name: 'USB DAC', kind: 'usb' },
    { id: 'b', name: 'HDMI', kind: 'display' },
  ],
  selected: 'a',
  currentName: 'USB DAC',
  systemWide: false,
};

describe('the output choice', () => {
  it('lists the outputs and asks to hear of changes', async () => {
    const request = vi.fn(async () => list);
    const choice = new OutputChoice(new NativeRoad(request), vi.fn());
    await choice.start(window);
    expect(request).toHaveBeenCalledWith('/api/drive/native/outputs', { mode: 'native', subscribe: true });
    expect([...choice.element.options].map((o) => o.textContent)).toEqual([
      '跟随系统（内置扬声器）',
      'USB DAC',
      'HDMI',
    ]);
    expect(choice.element.value).toBe('a');
  });

  it('selects the chosen output and shows a refusal', async () => {
    const request = vi.fn(async (_path: string, body: object) =>
      'select' in body ? { error: '未找到选定的输出设备，请在菜单栏重新选择。', status: 409 } : list,
    );
    const say = vi.fn();
    const choice = new OutputChoice(new NativeRoad(request), say);
    await choice.refresh();
    choice.element.value = 'b';
    choice.element.dispatchEvent(new Event('change'));
    await vi.waitFor(() => expect(say).toHaveBeenCalledWith('未找到选定的输出设备，请在菜单栏重新选择。'));
    await vi.waitFor(() => expect(choice.element.value).toBe('a'));
  });

  it('refreshes when the window says the devices changed', async () => {
    const request = vi.fn(async () => list);
    const choice = new OutputChoice(new NativeRoad(request), vi.fn());
    await choice.start(window);
    window.dispatchEvent(new Event('mirn:audio-devices'));
    await vi.waitFor(() => expect(request).toHaveBeenCalledTimes(2));
  });

  it('keeps only well-formed devices', () => {
    expect(outputsOf({ devices: [{ id: 1 }, null, { id: 'x', name: 'X', kind: 'usb' }] }).devices).toEqual([
      { id: 'x', name: 'X', kind: 'usb' },
    ]);
  });
});
