import { beforeEach, describe, expect, it } from 'vitest';
import { h } from '../src/page/dom';
import { Rows } from '../src/page/rows';

// Laid out as a window would: a viewport 360 px tall over rows drawn 36 px tall (the list's fallback before it is measured).
function tenThousand() {
  const list = h('ol');
  const viewport = h('div', {}, list);
  Object.defineProperty(viewport, 'clientHeight', { value: 360 });
  Object.defineProperty(viewport, 'scrollTop', { value: 0, writable: true });
  // The list starts at the top of the scrolled content, and moves up as it scrolls.
  list.getBoundingClientRect = () => ({ top: -viewport.scrollTop }) as DOMRect;
  document.body.append(viewport);
  const rows = new Rows<number>(list, viewport, (item) => h('li', {}, h('button', { type: 'button' }, `song ${item}`)));
  rows.replace(Array.from({ length: 10000 }, (_, index) => index));
  const shown = () => [...list.children].map((row) => row.textContent);
  const scrollTo = async (top: number) => {
    viewport.scrollTop = top;
    viewport.dispatchEvent(new Event('scroll'));
    await new Promise((done) => requestAnimationFrame(() => done(undefined)));
  };
  return { list, viewport, rows, shown, scrollTo };
}

describe('a long list', () => {
  beforeEach(() => document.body.replaceChildren());

  it('makes a short list whole', () => {
    const list = h('ol');
    const viewport = h('div', {}, list);
    Object.defineProperty(viewport, 'clientHeight', { value: 360 });
    new Rows<number>(list, viewport, (item) => h('li', {}, String(item))).replace(Array.from({ length: 200 }, (_, i) => i));
    expect(list.children).toHaveLength(200);
  });

  it('makes only the rows in view, each placed and numbered as in the whole list', () => {
    const { list, shown } = tenThousand();
    expect(shown()).toEqual(Array.from({ length: 22 }, (_, index) => `song ${index}`));
    expect(list.style.height).toBe(`${10000 * 36}px`);
    const third = list.children[2] as HTMLElement;
    expect([third.style.top, third.getAttribute('aria-posinset'), third.getAttribute('aria-setsize')]).toEqual([
      '72px',
      '3',
      '10000',
    ]);
  });

  it('makes rows as they scroll into view and lets go of those far away, in document order', async () => {
    const { shown, scrollTo } = tenThousand();
    await scrollTo(5000 * 36);
    expect(shown()[0]).toBe('song 4988');
    expect(shown().at(-1)).toBe('song 5021');
    await scrollTo(10000 * 36);
    expect(shown().at(-1)).toBe('song 9999');
    expect(shown()).not.toContain('song 5000');
  });

  it('keeps the focused row while it is scrolled away, and moves the focus with the arrow keys', async () => {
    const { list, rows, shown, scrollTo } = tenThousand();
    (list.querySelector('button') as HTMLButtonElement).focus();
    await scrollTo(3000 * 36);
    expect(shown()[0]).toBe('song 0');
    rows.focus(0);
    const press = (key: string) =>
      document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    press('ArrowDown');
    expect(document.activeElement?.textContent).toBe('song 1');
    press('End');
    expect(document.activeElement?.textContent).toBe('song 9999');
    press('ArrowUp');
    expect(document.activeElement?.textContent).toBe('song 9998');
    press('Home');
    expect(document.activeElement?.textContent).toBe('song 0');
  });
});
