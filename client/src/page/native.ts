// The native road of the desktop window: playback and lyric commands for the local helper, its
// state and its outputs, through the bridge's "mirnAudio" handler. Replies come at once.

export interface LyricLine {
  time: number;
  text: string;
  translation?: string;
}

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
  | { action: 'pause' | 'resume' | 'stop' };

export type NativeReply = Record<string, unknown>;

export type AudioRequest = (path: string, body: object) => unknown;

export const commands = {
  load(track: string, title: string, path: string, position = 0, paused = false): LoadCommand {
    return { action: 'load', track, title, path, position: Math.max(0, position), paused };
  },
  pause: (): NativeCommand => ({ action: 'pause' }),
  resume: (): NativeCommand => ({ action: 'resume' }),
  seek: (position: number): SeekCommand => ({ action: 'seek', position: Math.max(0, position) }),
  stop: (): NativeCommand => ({ action: 'stop' }),
  // Only rows with a finite time and a text travel; the helper orders them.
  lyrics(track: string, lines: readonly LyricLine[]): LyricsCommand {
    const rows = lines
      .filter((line) => Number.isFinite(line.time) && line.time >= 0 && typeof line.text === 'string')
      .map((line) =>
        typeof line.translation === 'string' && line.translation !== ''
          ? { time: line.time, text: line.text, translation: line.translation }
          : { time: line.time, text: line.text },
      );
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
      return { error: failure instanceof Error ? failure.message : String(failure) };
    }
  }
}
