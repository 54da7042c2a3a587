// The page's keys. Space plays or pauses what plays, ← and → seek it by 5 s, Ctrl+F goes to the
// search; none of them while the focus is in a field or on a control that takes the key itself.

export interface KeyActions {
  toggle(): void;
  seekBy(seconds: number): void;
  focusSearch(): void;
}

export const seekStep = 5;

// Elements that take typing, or Space and the arrows, themselves.
function takesKeys(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest('[contenteditable=""], [contenteditable="true"]')) return true;
  if (['input', 'textarea', 'select', 'button', 'a'].includes(target.tagName.toLowerCase())) return true;
  const role = target.getAttribute('role') ?? '';
  return ['slider', 'tab', 'textbox', 'listbox', 'menuitem', 'option', 'spinbutton'].includes(role);
}

// Acts on the key when it is one of the page's; answers whether it did, so the caller stops the
// browser's own action.
export function handleKey(event: KeyboardEvent, actions: KeyActions): boolean {
  if (event.altKey || event.metaKey || event.isComposing) return false;
  if (event.ctrlKey) {
    if (event.key.toLowerCase() !== 'f' || event.shiftKey) return false;
    actions.focusSearch();
    return true;
  }
  if (event.shiftKey || takesKeys(event.target)) return false;
  if (event.key === ' ') actions.toggle();
  else if (event.key === 'ArrowLeft') actions.seekBy(-seekStep);
  else if (event.key === 'ArrowRight') actions.seekBy(seekStep);
  else return false;
  return true;
}
