// The site's web API as the page uses it (the session cookie travels with every request). Every
// answer is checked for its shape before the page uses it.
import { isLyricLine, type LyricLine } from './native';
import { type Check, isAnything, isFlag, isNumber, isText, listOf, objectOf, optional } from './shape';

export interface Account {
  account: string;
  nickname: string;
}

export interface PlaylistSummary {
  id: string;
  title: string;
  count: number;
}

export interface Song {
  id: string;
  title: string;
  artist: string;
  album: string;
  duration: number;
  lyrics: boolean;
}

export interface PlaylistPage {
  id: string;
  title: string;
  total: number;
  songs: Song[];
}

export class SiteError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
  }
}

export type Fetch = (input: string, init?: RequestInit) => Promise<Response>;

// What the page shows for answers it will not use.
export const redirectRefused = '站点的回答指向了别处，页面没有跟随。';
export const answerUnreadable = '站点的回答无法识别。';

// Every request stays on the site's origin: a redirect is never followed (the answer comes back as
// an opaque redirect, or as its 3xx status), so nothing the page sends reaches another host.
export const siteRequest = { credentials: 'include', redirect: 'manual' } as const;

export function isRedirect(response: Response): boolean {
  return response.type === 'opaqueredirect' || (response.status >= 300 && response.status < 400);
}

const isAccount = objectOf<Account>({ account: isText, nickname: isText });
const isPlaylistSummary = objectOf<PlaylistSummary>({ id: isText, title: isText, count: isNumber });
const isSong = objectOf<Song>({
  id: isText,
  title: isText,
  artist: isText,
  album: isText,
  duration: isNumber,
  lyrics: isFlag,
});
const isPlaylistPage = objectOf<PlaylistPage>({
  id: isText,
  title: isText,
  total: isNumber,
  songs: listOf(isSong),
});

const isLyrics = objectOf<{ track: string; lines: LyricLine[] }>({ track: isText, lines: listOf(isLyricLine) });
const isStream = objectOf<{ path: string; duration: number }>({ path: isText, duration: isNumber });

export interface ChatMessage {
  id: number;
  author: string;
  text?: string;
  image?: string;
  time: number;
}
export interface ChatRoom {
  room: string;
  account: string;
  messages: ChatMessage[];
}
const isChatRoom = objectOf<ChatRoom>({
  room: isText,
  account: isText,
  messages: listOf(
    objectOf<ChatMessage>({
      id: isNumber,
      author: isText,
      text: optional(isText),
      image: optional(isText),
      time: isNumber,
    }),
  ),
});

export class SiteApi {
  constructor(
    private readonly origin: string,
    private readonly fetcher: Fetch,
  ) {}

  session(): Promise<Account> {
    return this.call('GET', '/api/drive/netease/session', isAccount);
  }
  login(account: string, password: string): Promise<Account> {
    return this.call('POST', '/api/drive/netease/login', isAccount, { account, password });
  }
  logout(): Promise<unknown> {
    return this.call('POST', '/api/drive/netease/logout', isAnything, {});
  }
  async playlists(): Promise<PlaylistSummary[]> {
    const isList = objectOf<{ playlists: PlaylistSummary[] }>({ playlists: listOf(isPlaylistSummary) });
    return (await this.call('GET', '/api/drive/netease/playlists', isList)).playlists;
  }
  playlist(id: string, offset = 0, limit = 200): Promise<PlaylistPage> {
    const query = `?offset=${offset}&limit=${limit}`;
    return this.call('GET', `/api/drive/netease/playlist/${encodeURIComponent(id)}${query}`, isPlaylistPage);
  }
  async search(text: string, limit = 20): Promise<Song[]> {
    const query = `?q=${encodeURIComponent(text)}&limit=${limit}`;
    const isFound = objectOf<{ songs: Song[] }>({ songs: listOf(isSong) });
    return (await this.call('GET', `/api/drive/netease/search${query}`, isFound)).songs;
  }
  lyrics(id: string): Promise<{ track: string; lines: LyricLine[] }> {
    return this.call('GET', `/api/drive/netease/song/${encodeURIComponent(id)}/lyrics`, isLyrics);
  }
  stream(id: string): Promise<{ path: string; duration: number }> {
    return this.call('POST', `/api/drive/netease/song/${encodeURIComponent(id)}/stream`, isStream, {});
  }

  chatMessages(after: number): Promise<ChatRoom> {
    return this.call('GET', `/api/drive/chat/messages?after=${after}`, isChatRoom);
  }
  chatPost(message: { text: string } | { image: string }): Promise<unknown> {
    return this.call('POST', '/api/drive/chat/messages', isAnything, message);
  }

  private async call<T>(method: string, path: string, expected: Check<T>, body?: object): Promise<T> {
    let response: Response;
    try {
      response = await this.fetcher(this.origin + path, {
        method,
        ...siteRequest,
        headers: body ? { 'Content-Type': 'application/json' } : undefined,
        body: body ? JSON.stringify(body) : undefined,
      });
    } catch {
      throw new SiteError('无法连接站点，请检查网络。', 0);
    }
    if (isRedirect(response)) throw new SiteError(redirectRefused, response.status);
    let answer: unknown = undefined;
    try {
      answer = await response.json();
    } catch {
      answer = undefined;
    }
    if (!response.ok) {
      const error = (answer as { error?: unknown } | null | undefined)?.error;
      throw new SiteError(typeof error === 'string' ? error : `站点返回错误 ${response.status}。`, response.status);
    }
    if (answer === undefined || !expected(answer)) throw new SiteError(answerUnreadable, response.status);
    return answer;
  }
}
