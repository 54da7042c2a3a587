// The chat panel (`TavrinClipboard`): the signed-in account's room on the site. Pasting an image
// asks the window for the clipboard's picture, which it sends back as PNG; text and pictures from
// the site are shown as text and as images, never as markup.
import { clear, h, messageOf } from './dom';
import type { ChatMessage, ChatRoom } from './site';

export type { ChatMessage, ChatRoom };

export interface ChatSite {
  messages(after: number): Promise<ChatRoom>;
  post(message: { text: string } | { image: string }): Promise<unknown>;
}

const pngPrefix = 'data:image/png;base64,';
const pollInterval = 3000;

export class Chat {
  readonly element: HTMLElement;
  private readonly list = h('ol', { class: 'messages' });
  private readonly input = h('input', { name: 'message', placeholder: '说点什么…', autocomplete: 'off' });
  private readonly message = h('p', { class: 'chat-message', role: 'status' });
  private room: { room: string; account: string } | undefined;
  private last = 0;
  private open = false;
  private timer: ReturnType<typeof setInterval> | undefined;

  constructor(
    private readonly site: ChatSite,
    private readonly pasteImage: () => void,
  ) {
    const form = h(
      'form',
      { class: 'chat-form' },
      this.input,
      h('button', { type: 'submit' }, '发送'),
      h('button', { type: 'button', class: 'paste-image' }, '粘贴图片'),
    );
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      void this.sendText();
    });
    form.querySelector('.paste-image')!.addEventListener('click', () => this.pasteImage());
    this.element = h('section', { class: 'chat', 'data-section': 'chat' }, h('h2', {}, '聊天'), this.list, this.message, form);
  }

  // The room while the chat shows; nothing otherwise.
  context(): { room: string; account: string } | undefined {
    return this.open && this.room ? { ...this.room } : undefined;
  }

  async show(): Promise<void> {
    this.open = true;
    await this.refresh();
    if (this.timer === undefined) this.timer = setInterval(() => void this.refresh(), pollInterval);
  }

  hide(): void {
    this.open = false;
    if (this.timer !== undefined) clearInterval(this.timer);
    this.timer = undefined;
  }

  async receiveImage(image: unknown): Promise<void> {
    if (!image || typeof image !== 'object') return;
    const { data, error, room } = image as { data?: unknown; error?: unknown; room?: unknown };
    if (typeof error === 'string') {
      this.message.textContent = error;
      return;
    }
    if (typeof data !== 'string' || !this.room || room !== this.room.room) return;
    await this.post({ image: pngPrefix + data });
  }

  async refresh(): Promise<void> {
    try {
      const room = await this.site.messages(this.last);
      this.room = { room: room.room, account: room.account };
      for (const message of room.messages) {
        if (message.id <= this.last) continue;
        this.last = message.id;
        this.list.append(this.item(message));
      }
    } catch (failure) {
      this.message.textContent = messageOf(failure);
    }
  }

  reset(): void {
    clear(this.list);
    this.last = 0;
    this.room = undefined;
  }

  private async sendText(): Promise<void> {
    const text = this.input.value.trim();
    if (!text) return;
    if (await this.post({ text })) this.input.value = '';
  }

  private async post(message: { text: string } | { image: string }): Promise<boolean> {
    try {
      await this.site.post(message);
      this.message.textContent = '';
      await this.refresh();
      return true;
    } catch (failure) {
      this.message.textContent = messageOf(failure);
      return false;
    }
  }

  private item(message: ChatMessage): HTMLElement {
    const body =
      typeof message.image === 'string' && message.image.startsWith(pngPrefix)
        ? h('img', { class: 'chat-image', alt: '图片', src: message.image })
        : h('span', { class: 'chat-text' }, typeof message.text === 'string' ? message.text : '');
    return h('li', { 'data-id': String(message.id) }, h('span', { class: 'chat-author' }, message.author), body);
  }
}
