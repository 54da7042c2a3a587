// The player bar: a song from the site plays through the local helper on its exclusive output.
// The page asks the site for the song's stream path, sends "load" and the lyrics over the native
// road, and follows the helper's state every half second.
import { clock, h, messageOf } from './dom';
import { commands, type NativeReply, type NativeRoad } from './native';
import type { SiteApi, Song } from './site';

export interface Snapshot {
  track: string;
  status: string;
  position: number;
  duration: number;
  paused: boolean;
  error: string;
  device: string;
}

const pollInterval = 500;

export function snapshotOf(reply: NativeReply): Snapshot | undefined {
  const state = reply.state;
  if (!state || typeof state !== 'object') return undefined;
  const value = state as Record<string, unknown>;
  const number = (key: string) => (typeof value[key] === 'number' ? (value[key] as number) : 0);
  const text = (key: string) => (typeof value[key] === 'string' ? (value[key] as string) : '');
  return {
    track: text('track'),
    status: text('status'),
    position: number('position'),
    duration: number('duration'),
    paused: value.paused !== false,
    error: text('error'),
    device: text('device'),
  };
}

export class Player {
  readonly element: HTMLElement;
  private readonly title = h('span', { class: 'player-title' }, '未在播放');
  private readonly artist = h('span', { class: 'player-artist' });
  private readonly toggle = h('button', { type: 'button', class: 'player-toggle', disabled: '' }, '播放');
  private readonly progress = h('progress', { class: 'player-progress', max: '1', value: '0' });
  private readonly time = h('span', { class: 'player-time' }, '0:00 / 0:00');
  private readonly message = h('span', { class: 'player-message', role: 'status' });
  private song: Song | undefined;
  private snapshot: Snapshot | undefined;
  private timer: ReturnType<typeof setInterval> | undefined;
  private resumeAt = 0;
  // The songs around the current one, for "next" and "previous".
  private queue: Song[] = [];

  constructor(
    private readonly site: SiteApi,
    private readonly native: NativeRoad,
    // Called before a song starts: the page's own player stops first.
    private readonly beforeStart: () => Promise<void> = async () => {},
  ) {
    this.element = h(
      'footer',
      { class: 'player' },
      h('div', { class: 'player-song' }, this.title, this.artist),
      this.toggle,
      this.progress,
      this.time,
      this.message,
    );
    this.toggle.addEventListener('click', () => void this.togglePause());
    this.progress.addEventListener('click', (event) => void this.seekTo(event));
  }

  get current(): Song | undefined {
    return this.song;
  }

  // Where the song is now, as the helper last said.
  get position(): number {
    return this.snapshot?.position ?? this.resumeAt;
  }

  // A song from before the last quit, ready to continue where it stopped.
  restore(song: Song, position: number): void {
    if (this.song) return;
    this.song = song;
    this.resumeAt = Math.max(0, position);
    this.title.textContent = song.title;
    this.artist.textContent = song.artist;
    this.toggle.textContent = '继续播放';
    this.toggle.disabled = false;
    this.time.textContent = `${clock(position)} / ${clock(song.duration)}`;
  }

  // The list the song was chosen from.
  setQueue(songs: readonly Song[]): void {
    this.queue = [...songs];
  }

  // A transport press from the window (the floating panel's buttons) for `track`: it acts only
  // on the song that is playing.
  async transport(action: string, track: string): Promise<void> {
    if (!this.song || (track !== '' && track !== this.song.id)) return;
    if (action === 'toggle') return this.togglePause();
    if (action === 'stop') return this.stop();
    if (action !== 'next' && action !== 'previous') return;
    const index = this.queue.findIndex((song) => song.id === this.song?.id);
    const next = this.queue[index + (action === 'next' ? 1 : -1)];
    if (index >= 0 && next) await this.play(next);
  }

  // Moves the playing song by `seconds` (the page's arrow keys), within the song.
  async seekBy(seconds: number): Promise<void> {
    if (!this.song || !this.snapshot) return;
    const duration = this.snapshot.duration || this.song.duration;
    const target = Math.min(Math.max(0, this.position + seconds), duration > 0 ? duration : Infinity);
    await this.native.send(commands.seek(this.song.id, target));
  }

  async play(song: Song, position = 0): Promise<void> {
    await this.beforeStart();
    this.resumeAt = 0;
    this.song = song;
    this.snapshot = undefined;
    this.title.textContent = song.title;
    this.artist.textContent = song.artist;
    this.toggle.textContent = '暂停';
    this.say('正在请求音源…');
    let path: string;
    try {
      path = (await this.site.stream(song.id)).path;
    } catch (failure) {
      this.say(messageOf(failure));
      return;
    }
    if (this.song !== song) return;
    const loaded = await this.native.send(commands.load(song.id, song.title, path, position));
    if (typeof loaded.error === 'string') {
      this.say(loaded.error);
      return;
    }
    this.say('');
    this.toggle.disabled = false;
    this.follow();
    await this.sendLyrics(song);
  }

  async togglePause(): Promise<void> {
    if (!this.song) return;
    if (!this.snapshot && this.resumeAt > 0) return this.play(this.song, this.resumeAt);
    const playing = this.snapshot?.status === 'playing';
    const reply = await this.native.send(playing ? commands.pause(this.song.id) : commands.resume(this.song.id));
    if (typeof reply.error === 'string') this.say(reply.error);
    await this.refresh();
  }

  async stop(): Promise<void> {
    if (this.song) await this.native.send(commands.stop(this.song.id));
    this.unfollow();
    this.song = undefined;
    this.snapshot = undefined;
    this.resumeAt = 0;
    this.title.textContent = '未在播放';
    this.artist.textContent = '';
    this.toggle.textContent = '播放';
    this.toggle.disabled = true;
    this.progress.value = 0;
    this.time.textContent = '0:00 / 0:00';
    this.say('');
  }

  // Reads the helper's state once and shows it.
  async refresh(): Promise<void> {
    const snapshot = snapshotOf(await this.native.status());
    if (!snapshot || !this.song || snapshot.track !== this.song.id) return;
    this.snapshot = snapshot;
    const duration = snapshot.duration || this.song.duration;
    this.progress.value = duration > 0 ? Math.min(1, snapshot.position / duration) : 0;
    this.time.textContent = `${clock(snapshot.position)} / ${clock(duration)}`;
    this.toggle.textContent = snapshot.status === 'playing' ? '暂停' : '播放';
    if (snapshot.status === 'error') {
      this.say(snapshot.error);
      this.unfollow();
    } else if (snapshot.status === 'ended') {
      this.unfollow();
    }
  }

  private async sendLyrics(song: Song): Promise<void> {
    try {
      const lyrics = await this.site.lyrics(song.id);
      if (this.song === song) await this.native.send(commands.lyrics(song.id, lyrics.lines));
    } catch {
      // A song whose lyrics cannot be read plays without them.
    }
  }

  private async seekTo(event: MouseEvent): Promise<void> {
    const duration = this.snapshot?.duration || this.song?.duration || 0;
    const width = this.progress.getBoundingClientRect().width;
    if (!this.song || duration <= 0 || width <= 0) return;
    const fraction = Math.min(1, Math.max(0, event.offsetX / width));
    await this.native.send(commands.seek(this.song.id, fraction * duration));
    await this.refresh();
  }

  private follow(): void {
    this.unfollow();
    this.timer = setInterval(() => void this.refresh(), pollInterval);
  }

  private unfollow(): void {
    if (this.timer !== undefined) clearInterval(this.timer);
    this.timer = undefined;
  }

  say(text: string): void {
    this.message.textContent = text;
  }
}
