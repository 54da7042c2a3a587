// Building elements. Text from the site always goes in as text, never as markup.

type Child = Node | string | null | undefined | false;

export function h<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attributes: Record<string, string> = {},
  ...children: Child[]
): HTMLElementTagNameMap[K] {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value);
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    element.append(typeof child === 'string' ? document.createTextNode(child) : child);
  }
  return element;
}

// Sets `element`'s text unless it already shows it: a page that repeats what it shows lays out and
// paints nothing.
export function showText(element: Element, text: string): void {
  if (element.textContent !== text) element.textContent = text;
}

export function clear(element: Element): void {
  element.replaceChildren();
}

// "m:ss" for a number of seconds.
export function clock(seconds: number): string {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

// Opens `dialog` as a modal dialog: it holds the focus, Escape closes it, and the focus goes back
// to where it was.
export function openDialog(dialog: HTMLDialogElement): void {
  if (dialog.open) return;
  const before = document.activeElement;
  dialog.addEventListener(
    'close',
    () => {
      if (before instanceof HTMLElement && before.isConnected) before.focus();
    },
    { once: true },
  );
  if (typeof dialog.showModal === 'function') dialog.showModal();
  else dialog.setAttribute('open', '');
}

// A list row's name for assistive technology: its parts in order, the empty ones left out.
export function rowLabel(parts: readonly (string | undefined)[]): string {
  return parts.filter((part) => part && part.trim() !== '').join('，');
}

// `parts` with a separator between them that only assistive technology reads, so a row is heard
// as its parts rather than one run-together string.
export function spokenParts(parts: readonly HTMLElement[]): HTMLElement[] {
  return parts.flatMap((part, index) => (index === 0 ? [part] : [h('span', { class: 'spoken' }, '，'), part]));
}

// What went wrong, in the words of the failure itself.
export function messageOf(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}
