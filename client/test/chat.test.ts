import { afterEach, describe, expect, it, vi } from 'vitest';
import { Chat, type ChatRoom, type ChatSite } from '../src/page/chat';

function fakeSite() {
  const messages: ChatRoom['messages'] = [];
  const site: ChatSite = {
    messages: vi.fn(async (after: number) => ({
      room: 'room-demo',
      account: 'demo',
      messages: messages.filter((m) => m.id > after),
    })),
    post: vi.fn(async (message: { text: string } | { image: string }) => {
      messages.push({ id: messages.length + 1, author: 'demo', time: 0, ...message });
      return { id: messages.length };
    }),
  };
  return { site, messages };
}

describe('the chat panel', () => {
  afterEach(() => document.body.replaceChildren());

  it('answers its room only while it shows', async () => {
    const chat = new Chat(fakeSite().site, vi.fn());
    expect(chat.context()).toBeUndefined();
    await chat.show();
    expect(chat.context()).toEqual({ room: 'room-demo', account: 'demo' });
    chat.hide();
    expect(chat.context()).toBeUndefined();
  });

  it('sends text and shows the room as text', async () => {
    const { site } = fakeSite();
    const chat = new Chat(site, vi.fn());
    await chat.show();
    (chat.element.querySelector('input') as HTMLInputElement).value = '<b>你好</b>';
    chat.element.querySelector('form')!.dispatchEvent(new Event('submit'));
    await vi.waitFor(() => expect(chat.element.querySelectorAll('li').length).toBe(1));
    expect(chat.element.querySelector('.chat-text')?.textContent).toBe('<b>你好</b>');
    expect(chat.element.querySelector('b')).toBeNull();
    chat.hide();
  });

  it('posts a pasted image of its room and shows it; shows the window refusal', async () => {
    const { site } = fakeSite();
    const paste = vi.fn();
    const chat = new Chat(site, paste);
    await chat.show();
    chat.element.querySelector<HTMLButtonElement>('.paste-image')!.click();
    expect(paste).toHaveBeenCalled();
    await chat.receiveImage({ room: 'room-demo', account: 'demo', data: 'iVBORw0KGgo=' });
    expect(site.post).toHaveBeenCalledWith({ image: 'data:image/png;base64,iVBORw0KGgo=' });
    expect(chat.element.querySelector('img')?.getAttribute('src')).toBe('data:image/png;base64,iVBORw0KGgo=');
    await chat.receiveImage({ room: 'other', account: 'x', data: 'AAAA' });
    expect(site.post).toHaveBeenCalledTimes(1);
    await chat.receiveImage({ room: 'room-demo', account: 'demo', error: '剪贴板中没有可发送的图片。' });
    expect(chat.element.querySelector('.chat-message')?.textContent).toBe('剪贴板中没有可发送的图片。');
    chat.hide();
  });
});
