// The one player bar at the foot of the page. It shows and controls whatever plays: a site song
// through the helper, or a file in the page's own player. The player that starts something takes
// the bar; its buttons then act on that player until another one takes it.
import { clock, h } from './dom';

// What a player does with the bar's buttons.
export interface BarControls {
  toggle(): Promise<void> | void;
  // To `seconds` from the start.
  seekTo(seconds: number): Promise<void> | void;
  step(direction: 'next' | 'previous'): Promise<void> | void;
}

export interface NowPlaying {
  title: string;
  artist?: string;
  // The cover as a data: URL.
  cover?: string;
}

export class PlayerBar {
  readonly element: HTMLElement;
  private readonly cover = h('img', { class: 'player-cover', alt: '', hidden: '' }) as HTMLImageElement;
  private readonly title = h('span', { class: 'player-title' }, '未在播放');
  private readonly artist = h('span', { class: 'player-artist' });
  private readonly previous = h('button', { type: 'button', class: 'player-previous', disabled: '' }, '上一首');
  private readonly toggle = h('button', { type: 'button', class: 'player-toggle' }, '播放');
  private readonly next = h('button', { type: 'button', class: 'player-next', disabled: '' }, '下一首');
  // A slider in seconds: a click or the arrow keys seek.
  private readonly progress = h('input', {
    type: 'range',
    class: 'player-progress',
    min: '0',
    max: '0',
    step: '1',
    value: '0',
    'aria-label': '播放进度',
    'aria-valuetext': '0:00 / 0:00',
    disabled: '',
  });
  // While the listener moves the slider, the player's time does not move it back.
  private adjusting = false;
  private readonly time = h('span', { class: 'player-time' }, '0:00 / 0:00');
  private readonly message = h('span', { class: 'player-message', role: 'status' });
  private owner: BarControls | undefined;
  private duration = 0;

  constructor() {
    this.element = h(
      'footer',
      { class: 'player' },
      this.cover,
      h('div', { class: 'player-song' }, this.title, this.artist),
      h('div', { class: 'player-buttons' }, this.previous, this.toggle, this.next),
      this.progress,
      this.time,
      this.message,
    );
    this.toggle.setAttribute('aria-disabled', 'true');
    this.toggle.addEventListener('click', () => {
      if (this.toggle.getAttribute('aria-disabled') !== 'true') void this.owner?.toggle();
    });
    this.previous.addEventListener('click', () => void this.owner?.step('previous'));
    this.next.addEventListener('click', () => void this.owner?.step('next'));
    this.progress.addEventListener('input', () => (this.adjusting = true));
    this.progress.addEventListener('change', () => {
      this.adjusting = false;
      if (this.owner && this.duration > 0) void this.owner.seekTo(Number(this.progress.value));
    });
  }

  // `owner` takes the bar for `song`: the buttons act on it from now on.
  take(owner: BarControls, song: NowPlaying): void {
    this.owner = owner;
    this.describe(owner, song);
    this.showTime(owner, 0, 0);
    this.say(owner, '');
  }

  // Whether `owner` has the bar now.
  holds(owner: BarControls): boolean {
    return this.owner === owner;
  }

  // The bar goes back to idle when `owner` has it.
  release(owner: BarControls): void {
    if (!this.holds(owner)) return;
    this.take(owner, { title: '未在播放' });
    this.showButtons(owner, { toggle: '播放', enabled: false, previous: false, next: false });
    this.owner = undefined;
  }

  // Refines what shows for the song `owner` plays (its tags, its cover, once read).
  describe(owner: BarControls, song: NowPlaying): void {
    if (!this.holds(owner)) return;
    this.title.textContent = song.title;
    this.artist.textContent = song.artist ?? '';
    if (song.cover) this.cover.src = song.cover;
    else this.cover.removeAttribute('src');
    this.cover.hidden = !song.cover;
  }

  showTime(owner: BarControls, position: number, duration: number): void {
    if (!this.holds(owner)) return;
    this.duration = duration;
    const text = `${clock(position)} / ${clock(duration)}`;
    this.time.textContent = text;
    this.progress.max = String(Math.max(0, Math.round(duration)));
    this.progress.disabled = duration <= 0;
    this.progress.setAttribute('aria-valuetext', text);
    if (!this.adjusting) this.progress.value = String(Math.min(Math.max(0, position), duration));
  }

  // The play button's label and which buttons work.
  showButtons(
    owner: BarControls,
    state: { toggle?: string; enabled?: boolean; previous?: boolean; next?: boolean },
  ): void {
    if (!this.holds(owner)) return;
    if (state.toggle !== undefined) this.toggle.textContent = state.toggle;
    // The play button stays in the Tab order; it says when it cannot act.
    if (state.enabled !== undefined) this.toggle.setAttribute('aria-disabled', String(!state.enabled));
    if (state.previous !== undefined) this.previous.disabled = !state.previous;
    if (state.next !== undefined) this.next.disabled = !state.next;
  }

  // A line for the listener; from a player, only while it has the bar.
  say(owner: BarControls | undefined, text: string): void {
    if (owner === undefined || this.holds(owner)) this.message.textContent = text;
  }
}
