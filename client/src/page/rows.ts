// A long list whose rows are made only as they come into view: the list keeps its full height, a
// row exists while it is on screen (or near it, or holds the focus) and goes when it scrolls far
// away. A short list is made whole, so the browser's own find reaches every row. Rows keep their
// order in the document, so Tab and assistive technology read them in turn; each says where it
// stands in the whole list.

const fallbackRowHeight = 36;
// Rows made beyond each edge of the view, so a quick scroll does not show blank space.
const overscan = 12;
// Rows made while the list has no size yet (not laid out, or in a hidden section).
const unmeasuredRows = 40;
// Lists up to this long are made whole.
const wholeListRows = 200;

export class Rows<T> {
  private items: T[] = [];
  private readonly made = new Map<number, HTMLElement>();
  private rowHeight = 0;
  private scheduled = false;

  // `list` holds the rows; `viewport` is the element that scrolls it.
  constructor(
    private readonly list: HTMLElement,
    private readonly viewport: HTMLElement,
    private readonly makeRow: (item: T, index: number) => HTMLElement,
  ) {
    list.classList.add('rows');
    viewport.addEventListener('scroll', () => this.schedule(), { passive: true });
    if (typeof ResizeObserver === 'function') new ResizeObserver(() => this.schedule()).observe(viewport);
    list.addEventListener('keydown', (event) => this.moveFocus(event));
  }

  // Every item of the list, made into a row or not.
  get all(): readonly T[] {
    return this.items;
  }

  replace(items: readonly T[]): void {
    this.items = [...items];
    for (const row of this.made.values()) row.remove();
    this.made.clear();
    this.render();
  }

  append(items: readonly T[]): void {
    this.items.push(...items);
    this.render();
  }

  // Brings row `index` into view and gives the focus to its first control.
  focus(index: number): void {
    if (index < 0 || index >= this.items.length) return;
    const height = this.height();
    const top = this.listTop() + index * height;
    if (top < this.viewport.scrollTop) this.viewport.scrollTop = top;
    else if (top + height > this.viewport.scrollTop + this.viewport.clientHeight)
      this.viewport.scrollTop = top + height - this.viewport.clientHeight;
    this.render(index);
    this.made.get(index)?.querySelector<HTMLElement>('button, [tabindex]')?.focus();
  }

  private schedule(): void {
    if (this.scheduled) return;
    this.scheduled = true;
    requestAnimationFrame(() => {
      this.scheduled = false;
      this.render();
    });
  }

  // Makes the rows in view and lets go of the others, keeping the one that holds the focus and
  // `keep`.
  private render(keep = -1): void {
    const [first, last] = this.range();
    const focused = [...this.made].find(([, row]) => row.contains(document.activeElement))?.[0] ?? -1;
    for (const [index, row] of this.made)
      if ((index < first || index >= last) && index !== focused && index !== keep) {
        row.remove();
        this.made.delete(index);
      }
    for (let index = first; index < last; ++index) this.make(index);
    if (keep >= 0 && keep < this.items.length) this.make(keep);
    this.measure();
  }

  private make(index: number): void {
    if (this.made.has(index)) return;
    const row = this.makeRow(this.items[index]!, index);
    // Its set size is given with the others' when the list's length is settled (measure).
    row.setAttribute('aria-posinset', String(index + 1));
    row.style.top = `${index * this.height()}px`;
    const after = [...this.made.keys()].filter((other) => other > index).sort((a, b) => a - b)[0];
    this.list.insertBefore(row, after === undefined ? null : this.made.get(after)!);
    this.made.set(index, row);
  }

  // The first and one past the last row to make, from where the view stands over the list.
  private range(): [number, number] {
    const height = this.height();
    const shown = this.viewport.clientHeight;
    if (this.items.length <= wholeListRows) return [0, this.items.length];
    if (shown <= 0) return [0, Math.min(this.items.length, unmeasuredRows)];
    const scrolled = Math.max(0, this.viewport.scrollTop - this.listTop());
    const first = Math.max(0, Math.floor(scrolled / height) - overscan);
    const last = Math.min(this.items.length, Math.ceil((scrolled + shown) / height) + overscan);
    return [first, last];
  }

  // A row's height as drawn (text scaling changes it); the whole list is as tall as its rows.
  private measure(): void {
    const drawn = this.made.values().next().value?.offsetHeight ?? 0;
    if (drawn > 0 && drawn !== this.rowHeight) {
      this.rowHeight = drawn;
      for (const [index, row] of this.made) row.style.top = `${index * drawn}px`;
    }
    this.list.style.height = `${this.items.length * this.height()}px`;
    for (const row of this.made.values()) row.setAttribute('aria-setsize', String(this.items.length));
  }

  private height(): number {
    return this.rowHeight > 0 ? this.rowHeight : fallbackRowHeight;
  }

  // Where the list starts inside the scrolled content (a heading may stand above it).
  private listTop(): number {
    return this.list.getBoundingClientRect().top - this.viewport.getBoundingClientRect().top + this.viewport.scrollTop;
  }

  // Up and down arrows move between rows, Home and End to the first and the last.
  private moveFocus(event: KeyboardEvent): void {
    const from = [...this.made].find(([, row]) => row.contains(event.target as Node))?.[0];
    if (from === undefined || event.altKey || event.ctrlKey || event.metaKey) return;
    const to = { ArrowDown: from + 1, ArrowUp: from - 1, Home: 0, End: this.items.length - 1 }[event.key];
    if (to === undefined) return;
    event.preventDefault();
    this.focus(to);
  }
}
