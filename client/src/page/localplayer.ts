// The page's own player for the user's files: the window streams them (or their bytes come
// through the bridge), the page's audio element plays them, and the helper follows its clock ("browser-start", "browser-progress",
// "browser-stop") so the menu-bar line and the floating lyrics stay in step.
import { h, messageOf } from './dom';
import { type ChunkSource, mediaType, type OwnLyrics, ReadCancelled, readWhole, type TrackDetails } from './localfiles';
import { type BrowserProgress, commands, type LyricLine, type NativeRoad } from './native';
import { type BarControls, PlayerBar } from './playerbar';
import type { SiteApi } from './site';

export interface LocalTrack {
  title: string;
  size: number;
  read: ChunkSource;
  // A URL the window streams it by, when it can.
  stream?: () => Promise<string>;
  // Its path in its library folder; none for a file handed to the window.
  ref?: string;
  // Its own lyrics (the ".lrc" beside it), when the window can look for them.
  lyrics?: () => Promise<OwnLyrics | undefined>;
  // The sub-folder it lies in, for the list.
  place?: string;
  // What its tags say and its cover, when the window can read them.
  details?: () => Promise<TrackDetails | undefined>;
}

// How often a playing element reports its position besides its events.
const heartbeat = 5000;
// How many times a file whose start failed before its header was read is started again.
const maxRetries = 3;
// A start whose clock has not moved by then is started afresh (counted with the retries).
const startDeadlineMs = 4000;

// The progress report for the element's state now.
export function progressOf(
  audio: HTMLMediaElement,
  track: string,
  flags: { waiting?: boolean; seeking?: boolean; anchor?: boolean } = {},
): BrowserProgress {
  const finite = (value: number) => (Number.isFinite(value) && value > 0 ? value : 0);
  return {
    action: 'browser-progress',
    track,
    position: Math.min(86400, finite(audio.currentTime)),
    duration: finite(audio.duration),
    paused: audio.paused,
    waiting: flags.waiting ?? false,
    seeking: flags.seeking ?? audio.seeking,
    rate: finite(audio.playbackRate) || 1,
    anchor: flags.anchor ?? false,
  };
}

// What a file's name says: "歌名.flac", or "歌手 - 歌名.flac".
export function songOfFileName(name: string): { title: string; artist?: string } {
  const stem = name.replace(/\.[^.]*$/, '').trim();
  const dash = stem.indexOf(' - ');
  if (dash <= 0) return { title: stem };
  return { artist: stem.slice(0, dash).trim(), title: stem.slice(dash + 3).trim() };
}

// The lyrics of the site's song that a local file is, when the site has one by that title (and
// artist, when the name gives one). Nothing when there is no such song or no signed-in session.
export async function siteLyricsFor(site: SiteApi, name: string): Promise<LyricLine[] | undefined> {
  const wanted = songOfFileName(name);
  if (wanted.title === '') return undefined;
  try {
    const songs = await site.search(wanted.title, 50);
    const song = songs.find(
      (candidate) =>
        candidate.lyrics &&
        candidate.title === wanted.title &&
        (wanted.artist === undefined || candidate.artist === wanted.artist),
    );
    return song ? (await site.lyrics(song.id)).lines : undefined;
  } catch {
    return undefined;
  }
}

export class LocalPlayer implements BarControls {
  // The file's own lyrics when they have no times, shown in the local section as written.
  private readonly plainLyrics = h('pre', { class: 'local-lyrics', hidden: '' });
  readonly element: HTMLElement = h('div', { class: 'local-now' }, this.plainLyrics);
  // Kept in the document outside every section: an element taken out of the document pauses.
  readonly audio: HTMLAudioElement = h('audio', { preload: 'auto', class: 'local-audio' });
  private track = '';
  private plays = 0;
  private queue: LocalTrack[] = [];
  private index = -1;
  private reading: AbortController | undefined;
  private url = '';
  private lastReport = 0;
  private blob: Blob | undefined;
  // Told the file that plays now, or nothing when none does.
  onTrack: (track: LocalTrack | undefined) => void = () => {};
  // Starts of the file after its media pipeline failed before it could read the file's header.
  private retries = 0;

  constructor(
    private readonly native: NativeRoad,
    // Called before a file starts: the helper's own song stops first.
    private readonly beforeStart: () => Promise<void>,
    // The lyrics for a file's name, when there are any.
    private readonly lyricsFor: (name: string) => Promise<LyricLine[] | undefined> = async () => undefined,
    readonly bar: PlayerBar = new PlayerBar(),
  ) {
    this.follow();
  }

  // The helper's name for what plays now; empty when nothing does.
  get current(): string {
    return this.track;
  }

  async play(queue: readonly LocalTrack[], index: number): Promise<void> {
    const chosen = queue[index];
    if (!chosen) return;
    this.queue = [...queue];
    this.index = index;
    await this.halt();
    const track = `local-${++this.plays}`;
    this.track = track;
    this.onTrack(chosen);
    this.bar.take(this, { title: chosen.title });
    this.showButtons({ enabled: false });
    this.say('正在读取…');
    const details = this.describe(track, chosen);
    const source = await this.sourceOf(track, chosen);
    if (!source) return;
    const stillChosen = () => {
      if (this.track === track) return true;
      if (source.blob) URL.revokeObjectURL(source.url);
      return false;
    };
    if (!stillChosen()) return;
    await this.beforeStart();
    const about = await details;
    if (!stillChosen()) return;
    const started = await this.native.send(commands.browserStart(track, about));
    if (!stillChosen()) return;
    if (typeof started.error === 'string') this.say(started.error);
    else {
      this.say('');
      void this.sendLyrics(track, chosen);
    }
    this.url = source.url;
    this.blob = source.blob;
    this.audio.src = this.url;
    this.retries = 0;
    this.watchStart(track);
    this.showButtons({ enabled: true });
    try {
      await this.audio.play();
    } catch (failure) {
      // A source that fails is the error handler's to start again or to report.
      const sourceFailed = failure instanceof Error && failure.name === 'NotSupportedError';
      if (this.track === track && !sourceFailed)
        this.say(failure instanceof Error ? `无法播放：${failure.message}` : '无法播放。');
    }
  }

  // Where the element reads the file: the window's stream of it, else the whole file read through
  // the bridge into memory. Nothing when it cannot be had (the listener is told) or another file
  // was chosen meanwhile.
  private async sourceOf(track: string, chosen: LocalTrack): Promise<{ url: string; blob?: Blob } | undefined> {
    if (chosen.stream) {
      try {
        return { url: await chosen.stream() };
      } catch {
        // The bridge's reads are the way left.
      }
    }
    const reading = new AbortController();
    this.reading = reading;
    try {
      const bytes = await readWhole(chosen.size, chosen.read, {
        signal: reading.signal,
        progress: (fraction) => this.say(`正在读取… ${Math.floor(fraction * 100)}%`),
      });
      const blob = new Blob([bytes], { type: mediaType(chosen.title) });
      return { url: URL.createObjectURL(blob), blob };
    } catch (failure) {
      if (!(failure instanceof ReadCancelled) && this.track === track) this.say(messageOf(failure));
      return undefined;
    }
  }

  // A press of the window's transport, or of the bar's buttons.
  async transport(action: string): Promise<void> {
    if (!this.track) return;
    if (action === 'toggle') await this.toggle();
    else if (action === 'stop') await this.stop();
    else if (action === 'next' || action === 'previous') await this.step(action);
  }

  async toggle(): Promise<void> {
    if (!this.track) return;
    if (this.audio.paused) await this.audio.play().catch(() => undefined);
    else this.audio.pause();
  }

  async step(direction: 'next' | 'previous'): Promise<void> {
    const index = this.index + (direction === 'next' ? 1 : -1);
    if (this.track && this.queue[index]) await this.play(this.queue, index);
  }

  // Moves the playing file to `seconds`, within the file.
  seekTo(seconds: number): void {
    const duration = this.audio.duration;
    if (!this.url || !Number.isFinite(duration) || duration <= 0) return;
    this.audio.currentTime = Math.min(duration, Math.max(0, seconds));
  }

  // Moves the playing file by `seconds` (the page's arrow keys).
  seekBy(seconds: number): void {
    this.seekTo(this.audio.currentTime + seconds);
  }

  async stop(): Promise<void> {
    await this.halt();
    this.bar.release(this);
    this.onTrack(undefined);
  }

  say(text: string): void {
    this.bar.say(this, text);
  }

  // What the file's tags say of it, for the bar and the media controls; its name where they say
  // nothing.
  private async describe(track: string, chosen: LocalTrack): Promise<TrackDetails & { title: string }> {
    let details: TrackDetails & { title: string } = { title: chosen.title };
    try {
      const found = await chosen.details?.();
      if (found) details = { ...found, title: found.title || chosen.title };
    } catch {
      // A file whose tags cannot be read shows its name.
    }
    if (this.track === track) this.bar.describe(this, { ...details, cover: details.cover?.url });
    return details;
  }

  private showButtons(state: { enabled?: boolean }): void {
    this.bar.showButtons(this, {
      ...state,
      toggle: this.audio.paused ? '播放' : '暂停',
      previous: this.queue[this.index - 1] !== undefined,
      next: this.queue[this.index + 1] !== undefined,
    });
  }

  // The file's own lyrics first (timed lines go to the helper, text shows here), else the site's
  // song of that name. A lyric file that cannot be read is said and the file plays on.
  private async sendLyrics(track: string, chosen: LocalTrack): Promise<void> {
    let own: OwnLyrics | undefined;
    try {
      own = await chosen.lyrics?.();
    } catch (failure) {
      if (this.track === track) this.say(messageOf(failure));
    }
    if (this.track !== track) return;
    if (own && 'text' in own) {
      this.plainLyrics.textContent = own.text;
      this.plainLyrics.hidden = false;
      return;
    }
    const lines = own?.lines.length ? own.lines : await this.lyricsFor(chosen.title);
    if (lines && lines.length > 0 && this.track === track) await this.native.send(commands.lyrics(track, lines));
  }

  // Ends what plays or is being read, and tells the helper once.
  private async halt(): Promise<void> {
    this.reading?.abort();
    this.reading = undefined;
    const track = this.track;
    this.track = '';
    this.plainLyrics.hidden = true;
    this.plainLyrics.textContent = '';
    this.audio.pause();
    if (this.url) {
      // Without a source the element lets the old file go and starts again at 0.
      this.audio.removeAttribute('src');
      this.audio.load();
      if (this.blob) URL.revokeObjectURL(this.url);
      this.url = '';
    }
    this.blob = undefined;
    if (track) await this.native.send(commands.browserStop(track));
  }

  private report(flags: { waiting?: boolean; seeking?: boolean; anchor?: boolean } = {}): void {
    if (!this.track || !this.url) return;
    this.lastReport = Date.now();
    void this.native.send(progressOf(this.audio, this.track, flags));
  }

  private follow(): void {
    const audio = this.audio;
    audio.addEventListener('playing', () => this.report({ anchor: true }));
    audio.addEventListener('pause', () => this.report({ anchor: true }));
    audio.addEventListener('waiting', () => this.report({ waiting: true }));
    audio.addEventListener('seeking', () => this.report({ seeking: true }));
    audio.addEventListener('seeked', () => this.report({ anchor: true }));
    audio.addEventListener('ratechange', () => this.report({ anchor: true }));
    audio.addEventListener('timeupdate', () => {
      this.show();
      if (!audio.paused && Date.now() - this.lastReport >= heartbeat) this.report();
    });
    audio.addEventListener('play', () => this.bar.showButtons(this, { toggle: '暂停' }));
    audio.addEventListener('pause', () => this.bar.showButtons(this, { toggle: '播放' }));
    audio.addEventListener('ended', () => void this.finished());
    audio.addEventListener('error', () => this.failed());
  }

  // WebKit's media pipeline can lose a start of a file it reads from memory: when its type finder
  // reads the file's end and then its start, data of the stopped read may reach the new one, and
  // the start fails before the file's header is read. A failure there is started afresh, under a
  // new URL, a few times; a failure after the header, or a fourth one, is the file's own.
  private failed(): void {
    if (!this.url) return;
    // readyState 0: nothing of the file read yet.
    if ((this.audio.readyState ?? 0) > 0 || this.retries >= maxRetries) {
      this.say('无法播放这个文件。');
      return;
    }
    this.startAfresh();
  }

  private startAfresh(): void {
    this.retries += 1;
    if (this.blob) {
      URL.revokeObjectURL(this.url);
      this.url = URL.createObjectURL(this.blob);
    }
    this.audio.src = this.url;
    this.watchStart(this.track);
    void this.audio.play().catch(() => undefined);
  }

  // The media pipeline can also lose a start without an error: the element stays "playing" near
  // 0:00 and nothing comes. A start whose clock has not moved half a second by the deadline is
  // made again, as a failed one is.
  private watchStart(track: string): void {
    const url = this.url;
    setTimeout(() => {
      const stuck = !this.audio.paused && this.audio.currentTime < 0.5;
      if (this.track === track && this.url === url && stuck && this.retries < maxRetries) this.startAfresh();
    }, startDeadlineMs);
  }

  private async finished(): Promise<void> {
    if (this.queue[this.index + 1]) await this.play(this.queue, this.index + 1);
    else await this.stop();
  }

  private show(): void {
    if (!this.track) return;
    const duration = Number.isFinite(this.audio.duration) ? this.audio.duration : 0;
    this.bar.showTime(this, this.audio.currentTime, duration);
  }
}
