// The user's own music through the window's bridge ("mirnLocalFile"): files handed to the window
// and the library folders. The page never sees a path on disk, only ids, folder ids and paths
// relative to a folder; every byte arrives as base64 chunks of at most 256 KiB.

import { isLyricLine, type LyricLine } from './native';

export const chunkSize = 262144;
const unreadable = '无法读取本地文件。';

// One chunk of a file at `offset`, as the bridge answers it (base64 text).
export type ChunkSource = (offset: number) => Promise<unknown>;
export type FilePost = (body: object) => unknown;

export interface LocalFile {
  id: string;
  name: string;
  size: number;
}
export interface Folder {
  id: string;
  name: string;
}
export interface Track {
  ref: string;
  name: string;
  size: number;
  modified: number;
}

// A file's own lyrics, as the window reads them from the ".lrc" beside it: timed lines, or text
// without times.
export type OwnLyrics = { lines: LyricLine[] } | { text: string };

export function isOwnLyrics(value: unknown): value is OwnLyrics {
  const lyrics = value as { lines?: unknown; text?: unknown } | null;
  if (typeof lyrics !== 'object' || lyrics === null) return false;
  return Array.isArray(lyrics.lines) ? lyrics.lines.every(isLyricLine) : typeof lyrics.text === 'string';
}

// What a file's tags say of it; each field only when the file has it.
export interface AudioTags {
  title?: string;
  artist?: string;
  album?: string;
  track?: number;
  duration?: number;
}

function audioTagsOf(value: unknown): AudioTags {
  const tags: AudioTags = {};
  if (typeof value !== 'object' || value === null) return tags;
  const given = value as Record<string, unknown>;
  for (const key of ['title', 'artist', 'album'] as const) if (typeof given[key] === 'string') tags[key] = given[key];
  for (const key of ['track', 'duration'] as const)
    if (typeof given[key] === 'number' && Number.isFinite(given[key])) tags[key] = given[key];
  return tags;
}

// What a file's tags say of it with its embedded picture: `url` shows it, `id` names the copy the
// window keeps for the desktop's media controls.
export interface TrackDetails extends AudioTags {
  cover?: { id: string; url: string };
}

const coverTypes = ['image/jpeg', 'image/png', 'image/gif', 'image/webp'];

function trackDetailsOf(value: unknown): TrackDetails {
  const details: TrackDetails = audioTagsOf(value);
  const cover = (value as { cover?: Record<string, unknown> } | null)?.cover;
  if (typeof cover !== 'object' || cover === null) return details;
  const { id, type, data } = cover;
  if (
    typeof id === 'string' &&
    /^[0-9a-f]{64}$/.test(id) &&
    typeof type === 'string' &&
    coverTypes.includes(type) &&
    typeof data === 'string' &&
    /^[A-Za-z0-9+/]+={0,2}$/.test(data)
  )
    details.cover = { id, url: `data:${type};base64,${data}` };
  return details;
}

export function decodeBase64(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index);
  return bytes;
}

export class ReadCancelled extends Error {
  constructor() {
    super('已取消');
  }
}

// Reads a whole file of `size` bytes, `ahead` chunks in flight at a time, into one buffer: the
// media element is given a file in one piece, which WebKit's media pipeline reads more reliably
// than a blob of many parts. Each chunk must be exactly as long as its place in the file says.
export async function readWhole(
  size: number,
  source: ChunkSource,
  options: { ahead?: number; signal?: AbortSignal; progress?: (fraction: number) => void } = {},
): Promise<Uint8Array<ArrayBuffer>> {
  if (!Number.isSafeInteger(size) || size < 1) throw new Error('文件不可用。');
  const count = Math.ceil(size / chunkSize);
  const whole = new Uint8Array(size);
  let next = 0;
  let received = 0;
  let failure: unknown;
  const worker = async () => {
    while (next < count && failure === undefined) {
      if (options.signal?.aborted) throw new ReadCancelled();
      const index = next++;
      const offset = index * chunkSize;
      const reply = await source(offset);
      if (failure !== undefined) return;
      if (options.signal?.aborted) throw new ReadCancelled();
      const part = typeof reply === 'string' ? decodeBase64(reply) : undefined;
      if (!part || part.length !== Math.min(chunkSize, size - offset)) throw new Error(unreadable);
      whole.set(part, offset);
      received += part.length;
      options.progress?.(received / size);
    }
  };
  const workers = Array.from({ length: Math.max(1, Math.min(options.ahead ?? 4, count)) }, () =>
    worker().catch((error: unknown) => {
      failure ??= error;
    }),
  );
  await Promise.all(workers);
  if (failure !== undefined) throw failure;
  return whole;
}

function asList<T>(value: unknown, valid: (item: Record<string, unknown>) => boolean): T[] {
  if (!Array.isArray(value)) return [];
  return value.filter((item) => item && typeof item === 'object' && valid(item)) as T[];
}

const isFolder = (item: Record<string, unknown>) =>
  typeof item.id === 'string' && typeof item.name === 'string';
const isTrack = (item: Record<string, unknown>) =>
  typeof item.ref === 'string' &&
  typeof item.name === 'string' &&
  typeof item.size === 'number' &&
  typeof item.modified === 'number';
const isLocalFile = (item: Record<string, unknown>) =>
  typeof item.id === 'string' && typeof item.name === 'string' && typeof item.size === 'number';

export function localFiles(value: unknown): LocalFile[] {
  return asList<LocalFile>(value, isLocalFile);
}

// The music library's methods and the reads of handed files; a refusal rejects with the
// window's message.
export class LocalLibrary {
  constructor(private readonly post: FilePost | undefined) {}

  get available(): boolean {
    return this.post !== undefined;
  }

  async list(): Promise<Folder[]> {
    return asList<Folder>(await this.ask({ method: 'list' }), isFolder);
  }

  // The folder the user chose, or nothing when they cancelled.
  async pick(): Promise<Folder | undefined> {
    const chosen = await this.ask({ method: 'pick' });
    return chosen && typeof chosen === 'object' && isFolder(chosen as Record<string, unknown>)
      ? (chosen as Folder)
      : undefined;
  }

  async remove(root: string): Promise<void> {
    await this.ask({ method: 'remove', root });
  }

  // Every playable file of a folder, page by page, sorted by its place in the folder.
  async tracks(root: string): Promise<Track[]> {
    const total = Number(await this.ask({ method: 'scan', root }));
    const found: Track[] = [];
    try {
      while (found.length < total) {
        const page = asList<Track>(await this.ask({ method: 'page', root, offset: found.length }), isTrack);
        if (page.length === 0) break;
        found.push(...page);
      }
    } finally {
      await this.ask({ method: 'release', root }).catch(() => undefined);
    }
    const order = new Intl.Collator('zh-Hans-CN', { numeric: true });
    return found.sort((a, b) => order.compare(a.ref, b.ref));
  }

  read(root: string, ref: string): ChunkSource {
    return (offset) => this.ask({ method: 'read', root, ref, offset });
  }

  // The URL the audio element plays the track by, streamed by the window.
  async stream(root: string, ref: string): Promise<string> {
    return streamUrlOf(await this.ask({ method: 'stream', root, ref }));
  }

  // A handed file's URL, as for a library track.
  async streamHanded(id: string): Promise<string> {
    return streamUrlOf(await this.ask({ id, stream: true }));
  }

  // The track's own lyrics; nothing when it has none. A lyric file that cannot be read rejects
  // with the window's line.
  async lyrics(root: string, ref: string): Promise<OwnLyrics | undefined> {
    const answer = await this.ask({ method: 'lyrics', root, ref });
    return isOwnLyrics(answer) ? answer : undefined;
  }

  // What the tags of the tracks `refs` (at most 200) say; a track without any has an empty entry.
  async tags(root: string, refs: string[]): Promise<Record<string, AudioTags>> {
    const answer = await this.ask({ method: 'tags', root, refs });
    const found: Record<string, AudioTags> = {};
    if (typeof answer !== 'object' || answer === null) return found;
    for (const ref of refs) found[ref] = audioTagsOf((answer as Record<string, unknown>)[ref]);
    return found;
  }

  // What the track's tags say and its cover.
  async details(root: string, ref: string): Promise<TrackDetails> {
    return trackDetailsOf(await this.ask({ method: 'details', root, ref }));
  }

  // A handed file's tags and cover, as for a library track.
  async handedDetails(id: string): Promise<TrackDetails> {
    return trackDetailsOf(await this.ask({ id, details: true }));
  }

  // A handed file's own lyrics, as for a library track.
  async handedLyrics(id: string): Promise<OwnLyrics | undefined> {
    const answer = await this.ask({ id, lyrics: true });
    return isOwnLyrics(answer) ? answer : undefined;
  }

  // The bytes of a file handed to the window (named by its id, not by a folder).
  readHanded(id: string): ChunkSource {
    return async (offset) => {
      if (!this.post) throw new Error('文件不可用。');
      return this.post({ id, offset });
    };
  }

  private async ask(body: object): Promise<unknown> {
    if (!this.post) throw new Error('本地音乐只能在桌面版中使用。');
    return this.post(body);
  }
}

// The window's answer to a stream request: a file of its own server on the loopback interface and
// nothing else.
export function streamUrlOf(answer: unknown): string {
  const url = answer && typeof answer === 'object' ? (answer as Record<string, unknown>).url : undefined;
  if (typeof url !== 'string' || !/^http:\/\/127\.0\.0\.1:\d{1,5}\/[0-9A-F-]{36}$/.test(url)) throw new Error('文件不可用。');
  return url;
}

// The media type the audio element is told, from the file's extension.
export function mediaType(name: string): string {
  const extension = name.toLowerCase().split('.').pop() ?? '';
  const types: Record<string, string> = {
    mp3: 'audio/mpeg',
    m4a: 'audio/mp4',
    alac: 'audio/mp4',
    aac: 'audio/aac',
    wav: 'audio/wav',
    aif: 'audio/aiff',
    aiff: 'audio/aiff',
    flac: 'audio/flac',
    oga: 'audio/ogg',
    ogg: 'audio/ogg',
    opus: 'audio/ogg',
    caf: 'audio/x-caf',
    wma: 'audio/x-ms-wma',
  };
  return types[extension] ?? 'application/octet-stream';
}

// "3.4 MB" for a size in bytes.
export function megabytes(size: number): string {
  return `${(size / 1048576).toFixed(size < 10485760 ? 1 : 0)} MB`;
}
