// The native road of the desktop window: playback and lyric commands for the local helper, its
// state and its outputs, through the bridge's "mirnAudio" handler. Replies come at once.
import { messageOf } from './dom';
import { isNumber, isText, listOf, objectOf, optional } from './shape';

export interface LyricWord {
  time: number;
  text: string;
}

export interface LyricLine {
  time: number;
  text: string;
  translation?: string;
  // The line's words with their times, when the lyrics time them.
  words?: LyricWord[];
}

export const isLyricWords = listOf(objectOf<LyricWord>({ time: isNumber, text: isText }));
export const isLyricLine = objectOf<LyricLine>({
  time: isNumber,
  text: isText,
  translation: optional(isText),
  words: optional(isLyricWords),
});

export interface LoadCommand {
  action: 'load';
  track: string;
  title: string;
  path: string;
  position: number;
  paused: boolean;
}
export interface SeekCommand {
  action: 'seek';
  track: string;
  position: number;
}
export interface LyricsCommand {
  action: 'lyrics';
  track: string;
  lines: LyricLine[];
}
export type NativeCommand =
  | LoadCommand
  | SeekCommand
  | LyricsCommand
  | BrowserStart
  | BrowserProgress
  | { action: 'pause' | 'resume' | 'stop' | 'browser-stop'; track: string };

// The page's own audio element playing a local file: the helper follows its clock for the lyrics.
export interface BrowserStart {
  action: 'browser-start';
  track: string;
  title: string;
  artist?: string;
  album?: string;
  // The id of the file's cover the window keeps, for the desktop's media controls.
  cover?: string;
}
export interface BrowserProgress {
  action: 'browser-progress';
  track: string;
  position: number;
  duration: number;
  paused: boolean;
  waiting: boolean;
  seeking: boolean;
  rate: number;
  anchor: boolean;
}

export type NativeReply = Record<string, unknown>;

export type AudioRequest = (path: string, body: object) => unknown;

export const commands = {
  load(track: string, title: string, path: string, position = 0, paused = false): LoadCommand {
    return { action: 'load', track, title, path, position: Math.max(0, position), paused };
  },
  // The helper takes these only for the track it has: each names it.
  pause: (track: string): NativeCommand => ({ action: 'pause', track }),
  resume: (track: string): NativeCommand => ({ action: 'resume', track }),
  seek: (track: string, position: number): SeekCommand => ({
    action: 'seek',
    track,
    position: Math.min(86400, Math.max(0, position)),
  }),
  stop: (track: string): NativeCommand => ({ action: 'stop', track }),
  // The title, and the artist, album and cover where the file has them.
  browserStart(
    track: string,
    about: { title: string; artist?: string; album?: string; cover?: { id: string } },
  ): BrowserStart {
    const start: BrowserStart = { action: 'browser-start', track, title: about.title };
    if (about.artist) start.artist = about.artist;
    if (about.album) start.album = about.album;
    if (about.cover) start.cover = about.cover.id;
    return start;
  },
  browserStop: (track: string): NativeCommand => ({ action: 'browser-stop', track }),
  // Only rows with a finite time and a text travel; the helper orders them.
  lyrics(track: string, lines: readonly LyricLine[]): LyricsCommand {
    const rows = lines
      .filter((line) => Number.isFinite(line.time) && line.time >= 0 && typeof line.text === 'string')
      .map((line) => {
        const row: LyricLine = { time: line.time, text: line.text };
        if (typeof line.translation === 'string' && line.translation !== '') row.translation = line.translation;
        if (isLyricWords(line.words) && line.words.length > 0)
          row.words = line.words.map((word) => ({ time: word.time, text: word.text }));
        return row;
      });
    return { action: 'lyrics', track, lines: rows };
  },
};

export class NativeRoad {
  constructor(private readonly request: AudioRequest | undefined) {}

  get available(): boolean {
    return this.request !== undefined;
  }

  send(command: NativeCommand): Promise<NativeReply> {
    return this.ask('/api/drive/native/command', command);
  }

  status(): Promise<NativeReply> {
    return this.ask('/api/drive/native/status', {});
  }

  // The helper's exclusive outputs; `select` chooses one ("" follows the system output) and
  // `subscribe` asks for "mirn:audio-devices" events when the list changes.
  outputs(options: { select?: string; subscribe?: boolean } = {}): Promise<NativeReply> {
    return this.ask('/api/drive/native/outputs', { mode: 'native', ...options });
  }

  private async ask(path: string, body: object): Promise<NativeReply> {
    if (!this.request) return { error: '本地音频不可用。' };
    try {
      const reply = await this.request(path, body);
      return reply && typeof reply === 'object' ? (reply as NativeReply) : {};
    } catch (failure) {
      return { error: messageOf(failure) };
    }
  }
}
