// The output choice of the player bar: the helper's exclusive outputs, refreshed when the
// window says the devices changed ("mirn:audio-devices").
import { onWindowEvent } from '../bridge/protocol';
import { clear, h } from './dom';
import type { NativeReply, NativeRoad } from './native';

export interface Output {
  id: string;
  name: string;
  kind: string;
}

export function outputsOf(reply: NativeReply): { devices: Output[]; selected: string; defaultName: string } {
  const devices = Array.isArray(reply.devices)
    ? (reply.devices as unknown[]).filter(
        (device): device is Output =>
          !!device &&
          typeof (device as Output).id === 'string' &&
          typeof (device as Output).name === 'string',
      )
    : [];
  return {
    devices,
    selected: typeof reply.selected === 'string' ? reply.selected : '',
    defaultName: typeof reply.defaultName === 'string' ? reply.defaultName : '输出设备',
  };
}

export class OutputChoice {
  readonly element = h('select', { class: 'player-output', 'aria-label': '输出设备' });

  constructor(
    private readonly native: NativeRoad,
    private readonly say: (text: string) => void,
  ) {
    this.element.addEventListener('change', () => void this.choose(this.element.value));
  }

  // Lists the outputs and asks to hear of changes.
  async start(target: Window): Promise<void> {
    onWindowEvent(target, 'mirn:audio-devices', () => void this.refresh());
    await this.refresh(true);
  }

  async refresh(subscribe = false): Promise<void> {
    this.show(await this.native.outputs(subscribe ? { subscribe: true } : {}));
  }

  private async choose(id: string): Promise<void> {
    const reply = await this.native.outputs({ select: id });
    if (typeof reply.error === 'string') {
      this.say(reply.error);
      await this.refresh();
      return;
    }
    this.show(reply);
  }

  private show(reply: NativeReply): void {
    if (typeof reply.error === 'string') return;
    const { devices, selected, defaultName } = outputsOf(reply);
    clear(this.element);
    this.element.append(h('option', { value: '' }, `跟随系统（${defaultName}）`));
    for (const device of devices) this.element.append(h('option', { value: device.id }, device.name));
    this.element.value = selected;
  }
}
