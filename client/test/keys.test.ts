import { describe, expect, it, vi } from 'vitest';
import { handleKey } from '../src/page/keys';

function press(key: string, target: Element, modifiers: KeyboardEventInit = {}) {
  const actions = { toggle: vi.fn(), seekBy: vi.fn(), focusSearch: vi.fn() };
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...modifiers });
  Object.defineProperty(event, 'target', { value: target });
  return { handled: handleKey(event, actions), actions };
}

describe('the page’s keys', () => {
  const body = document.body;

  it.each([
    [' ', 'toggle', undefined],
    ['ArrowLeft', 'seekBy', -5],
    ['ArrowRight', 'seekBy', 5],
  ])('%j on the page acts', (key, action, argument) => {
    const { handled, actions } = press(key, body);
    expect(handled).toBe(true);
    const called = actions[action as 'toggle' | 'seekBy'];
    expect(called).toHaveBeenCalledTimes(1);
    if (argument !== undefined) expect(called).toHaveBeenCalledWith(argument);
  });

  it.each(['input', 'textarea', 'select', 'button'])('leaves Space and the arrows to a focused %s', (tag) => {
    const field = document.createElement(tag);
    for (const key of [' ', 'ArrowLeft', 'ArrowRight']) {
      const { handled, actions } = press(key, field);
      expect(handled).toBe(false);
      expect(actions.toggle).not.toHaveBeenCalled();
      expect(actions.seekBy).not.toHaveBeenCalled();
    }
  });

  it('leaves keys to a slider, an editable area and other modifiers', () => {
    const slider = document.createElement('div');
    slider.setAttribute('role', 'slider');
    const editable = document.createElement('div');
    editable.setAttribute('contenteditable', 'true');
    const inside = document.createElement('span');
    editable.append(inside);
    expect(press('ArrowLeft', slider).handled).toBe(false);
    expect(press(' ', inside).handled).toBe(false);
    expect(press(' ', body, { altKey: true }).handled).toBe(false);
    expect(press(' ', body, { shiftKey: true }).handled).toBe(false);
    expect(press('s', body).handled).toBe(false);
  });

  it('Ctrl+F goes to the search, even from a field', () => {
    const field = document.createElement('input');
    for (const target of [body, field]) {
      const { handled, actions } = press('f', target, { ctrlKey: true });
      expect(handled).toBe(true);
      expect(actions.focusSearch).toHaveBeenCalledTimes(1);
    }
    expect(press('F', body, { ctrlKey: true, shiftKey: true }).handled).toBe(false);
  });
});
