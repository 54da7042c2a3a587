// Songs from the site: a song plays through the local helper on its exclusive output.
// The page asks the site for the song's stream path, sends "load" and the lyrics over the native
// road, and follows the helper's state every half second.
import { messageOf } from './dom';
import { commands, type NativeReply, type NativeRoad } from './native';
import { type BarControls, PlayerBar } from './playerbar';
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

export class Player implements BarControls {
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
    readonly bar: PlayerBar = new PlayerBar(),
  ) {}

  get element(): HTMLElement {
    return this.bar.element;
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
    this.bar.take(this, song);
    this.bar.showTime(this, this.resumeAt, song.duration);
    this.showButtons('继续播放');
  }

  // The list the song was chosen from.
  setQueue(songs: readonly Song[]): void {
    this.queue = [...songs];
  }

  // A transport press from the window (the floating panel's buttons) for `track`: it acts only
  // on the song that is playing.
  async transport(action: string, track: string): Promise<void> {
    if (!this.song || (track !== '' && track !== this.song.id)) return;
    if (action === 'toggle') return this.toggle();
    if (action === 'stop') return this.stop();
    if (action === 'next' || action === 'previous') return this.step(action);
  }

  async step(direction: 'next' | 'previous'): Promise<void> {
    const next = this.neighbour(direction);
    if (next) await this.play(next);
  }

  // Moves the playing song by `seconds` (the page's arrow keys), within the song.
  async seekBy(seconds: number): Promise<void> {
    if (!this.song || !this.snapshot) return;
    const duration = this.snapshot.duration || this.song.duration;
    const target = Math.min(Math.max(0, this.position + seconds), duration > 0 ? duration : Infinity);
    await this.native.send(commands.seek(this.song.id, target));
  }

  async seekTo(seconds: number): Promise<void> {
    if (!this.song || !this.snapshot) return;
    await this.native.send(commands.seek(this.song.id, seconds));
    await this.refresh();
  }

  async play(song: Song, position = 0): Promise<void> {
    await this.beforeStart();
    this.resumeAt = 0;
    this.song = song;
    this.snapshot = undefined;
    this.bar.take(this, song);
    this.showButtons('暂停');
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
    this.bar.showButtons(this, { enabled: true });
    this.follow();
    await this.sendLyrics(song);
  }

  async toggle(): Promise<void> {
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
    this.bar.release(this);
  }

  // Reads the helper's state once and shows it.
  async refresh(): Promise<void> {
    const snapshot = snapshotOf(await this.native.status());
    if (!snapshot || !this.song || snapshot.track !== this.song.id) return;
    this.snapshot = snapshot;
    this.bar.showTime(this, snapshot.position, snapshot.duration || this.song.duration);
    this.showButtons(snapshot.status === 'playing' ? '暂停' : '播放');
    if (snapshot.status === 'error') {
      this.say(snapshot.error);
      this.unfollow();
    } else if (snapshot.status === 'ended') {
      this.unfollow();
    }
  }

  // A line for the listener under the player bar.
  say(text: string): void {
    this.bar.say(this.song ? this : undefined, text);
  }

  private showButtons(toggle: string): void {
    this.bar.showButtons(this, {
      toggle,
      enabled: true,
      previous: this.neighbour('previous') !== undefined,
      next: this.neighbour('next') !== undefined,
    });
  }

  private neighbour(direction: 'next' | 'previous'): Song | undefined {
    const index = this.queue.findIndex((song) => song.id === this.song?.id);
    return index < 0 ? undefined : this.queue[index + (direction === 'next' ? 1 : -1)];
  }

  private async sendLyrics(song: Song): Promise<void> {
    try {
      const lyrics = await this.site.lyrics(song.id);
      if (this.song === song) await this.native.send(commands.lyrics(song.id, lyrics.lines));
    } catch {
      // A song whose lyrics cannot be read plays without them.
    }
  }

  private follow(): void {
    this.unfollow();
    this.timer = setInterval(() => void this.refresh(), pollInterval);
  }

  private unfollow(): void {
    if (this.timer !== undefined) clearInterval(this.timer);
    this.timer = undefined;
  }
}
