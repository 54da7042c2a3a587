// The site's web API as the page uses it (the session cookie travels with every request).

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

export class SiteApi {
  constructor(
    private readonly origin: string,
    private readonly fetcher: Fetch,
  ) {}

  session(): Promise<Account> {
    return this.call('GET', '/api/drive/netease/session');
  }
  login(account: string, password: string): Promise<Account> {
    return this.call('POST', '/api/drive/netease/login', { account, password });
  }
  logout(): Promise<unknown> {
    return this.call('POST', '/api/drive/netease/logout', {});
  }
  async playlists(): Promise<PlaylistSummary[]> {
    const answer = await this.call<{ playlists: PlaylistSummary[] }>(
      'GET',
      '/api/drive/netease/playlists',
    );
    return answer.playlists;
  }
  playlist(id: string, offset = 0, limit = 200): Promise<PlaylistPage> {
    const query = `?offset=${offset}&limit=${limit}`;
    return this.call('GET', `/api/drive/netease/playlist/${encodeURIComponent(id)}${query}`);
  }
  async search(text: string, limit = 20): Promise<Song[]> {
    const query = `?q=${encodeURIComponent(text)}&limit=${limit}`;
    const answer = await this.call<{ songs: Song[] }>('GET', `/api/drive/netease/search${query}`);
    return answer.songs;
  }
  lyrics(id: string): Promise<{ track: string; lines: { time: number; text: string; translation?: string }[] }> {
    return this.call('GET', `/api/drive/netease/song/${encodeURIComponent(id)}/lyrics`);
  }
  stream(id: string): Promise<{ path: string; duration: number }> {
    return this.call('POST', `/api/drive/netease/song/${encodeURIComponent(id)}/stream`, {});
  }

  chatMessages(after: number): Promise<{
    room: string;
    account: string;
    messages: { id: number; author: string; text?: string; image?: string; time: number }[];
  }> {
    return this.call('GET', `/api/drive/chat/messages?after=${after}`);
  }
  chatPost(message: { text: string } | { image: string }): Promise<unknown> {
    return this.call('POST', '/api/drive/chat/messages', message);
  }

  private async call<T>(method: string, path: string, body?: object): Promise<T> {
    let response: Response;
    try {
      response = await this.fetcher(this.origin + path, {
        method,
        credentials: 'include',
        headers: body ? { 'Content-Type': 'application/json' } : undefined,
        body: body ? JSON.stringify(body) : undefined,
      });
    } catch {
      throw new SiteError('无法连接站点，请检查网络。', 0);
    }
    let answer: unknown = null;
    try {
      answer = await response.json();
    } catch {
      answer = null;
    }
    if (!response.ok) {
      const text =
        answer && typeof answer === 'object' && typeof (answer as { error?: unknown }).error === 'string'
          ? (answer as { error: string }).error
          : `站点返回错误 ${response.status}。`;
      throw new SiteError(text, response.status);
    }
    return answer as T;
  }
}
