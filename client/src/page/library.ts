// The library: the site's playlists and their songs; a song plays when chosen, and songs and
// playlists can be downloaded.
import type { DownloadRequest } from '../bridge/protocol';
import { clear, clock, h, messageOf, spokenParts } from './dom';
import { Rows } from './rows';
import type { PlaylistSummary, SiteApi, Song } from './site';

export class Library {
  readonly element: HTMLElement;
  private readonly lists = h('ul', { class: 'playlists' });
  private readonly query = h('input', { type: 'search', name: 'q', placeholder: '搜索歌曲或歌手', 'aria-label': '搜索' });
  private readonly searchForm = h('form', { class: 'search', role: 'search' }, this.query);
  private readonly heading = h('h2', { class: 'playlist-title' });
  private readonly saveList = h('button', { type: 'button', class: 'download-playlist', hidden: '' }, '下载歌单');
  private readonly songs = h('ol', { class: 'songs' });
  private readonly message = h('p', { class: 'library-message', role: 'status' });
  private readonly body = h('div', { class: 'playlist' });
  private readonly rows = new Rows<Song>(this.songs, this.body, (song) => this.songItem(song));
  private shown: string | undefined;
  private painted = false;

  constructor(
    private readonly site: SiteApi,
    private readonly play: (song: Song, list: readonly Song[]) => void,
    private readonly download: (message: DownloadRequest) => void = () => {},
  ) {
    this.element = h(
      'section',
      { class: 'library', 'data-section': 'library' },
      h('nav', { class: 'playlist-nav', 'aria-label': '歌单' }, this.searchForm, this.lists),
      this.body,
    );
    this.body.append(h('div', { class: 'playlist-head' }, this.heading, this.saveList), this.message, this.songs);
    this.searchForm.addEventListener('submit', (event) => {
      event.preventDefault();
      void this.search(this.query.value.trim());
    });
  }

  focusSearch(): void {
    this.query.focus();
    this.query.select();
  }

  // `asked`: the playlists when the page asked for them already (at start, beside the session).
  async load(asked?: Promise<PlaylistSummary[]>): Promise<void> {
    try {
      const playlists = await (asked ?? this.site.playlists());
      clear(this.lists);
      for (const playlist of playlists) this.lists.append(this.playlistItem(playlist));
      if (playlists[0] && this.shown === undefined) await this.open(playlists[0]);
    } catch (failure) {
      this.message.textContent = messageOf(failure);
    }
  }

  // Shows every song of a playlist, page by page as the site gives them.
  async open(playlist: PlaylistSummary): Promise<void> {
    this.shown = playlist.id;
    this.heading.textContent = playlist.title;
    this.heading.title = playlist.title;
    this.saveList.hidden = false;
    this.saveList.onclick = () =>
      this.download({ action: 'download', kind: 'playlist', id: playlist.id, level: 'exhigh', title: playlist.title });
    this.message.textContent = '正在载入…';
    this.rows.replace([]);
    this.markOpen(playlist.id);
    try {
      for (let offset = 0; ; ) {
        const page = await this.site.playlist(playlist.id, offset);
        if (this.shown !== playlist.id) return;
        this.rows.append(page.songs);
        this.markFirstPaint();
        offset += page.songs.length;
        if (page.songs.length === 0 || offset >= page.total) break;
      }
      this.message.textContent = '';
    } catch (failure) {
      this.message.textContent = messageOf(failure);
    }
  }

  // The moment the first songs are on screen, for the page benchmark.
  private markFirstPaint(): void {
    if (this.painted) return;
    this.painted = true;
    requestAnimationFrame(() => performance.mark('mirn:library-painted'));
  }

  // The site's songs whose title or artist holds the text, in place of a playlist.
  async search(text: string): Promise<void> {
    if (text === '') return;
    const shown = `search:${text}`;
    this.shown = shown;
    this.heading.textContent = `搜索“${text}”`;
    this.heading.title = this.heading.textContent;
    this.saveList.hidden = true;
    this.markOpen(undefined);
    this.message.textContent = '正在搜索…';
    this.rows.replace([]);
    try {
      const songs = await this.site.search(text, 50);
      if (this.shown !== shown) return;
      this.rows.replace(songs);
      this.message.textContent = songs.length === 0 ? '没有找到相关歌曲。' : '';
    } catch (failure) {
      if (this.shown === shown) this.message.textContent = messageOf(failure);
    }
  }

  // Marks the open playlist's item, for the eye and for assistive technology; none for a search.
  private markOpen(id: string | undefined): void {
    for (const item of this.lists.children) {
      const chosen = (item as HTMLElement).dataset.id === id;
      item.classList.toggle('selected', chosen);
      if (chosen) item.firstElementChild?.setAttribute('aria-current', 'true');
      else item.firstElementChild?.removeAttribute('aria-current');
    }
  }

  private playlistItem(playlist: PlaylistSummary): HTMLElement {
    const button = h('button', { type: 'button' }, playlist.title, h('small', {}, `${playlist.count} 首`));
    button.addEventListener('click', () => void this.open(playlist));
    return h('li', { 'data-id': playlist.id }, button);
  }

  private songItem(song: Song): HTMLElement {
    // Read as its parts (a separator only assistive technology reads between them); Enter plays
    // it, D downloads it.
    const button = h(
      'button',
      { type: 'button', class: 'song', 'aria-keyshortcuts': 'D' },
      ...spokenParts([
        h('span', { class: 'song-title' }, song.title),
        h('span', { class: 'song-artist' }, song.artist),
        h('span', { class: 'song-album' }, song.album),
        h('span', { class: 'song-duration' }, clock(song.duration)),
      ]),
    );
    button.addEventListener('click', () => this.play(song, this.rows.all));
    const download = () =>
      this.download({ action: 'download', kind: 'song', id: song.id, level: 'exhigh', title: song.title });
    button.addEventListener('keydown', (event) => {
      if (event.key.toLowerCase() !== 'd' || event.ctrlKey || event.altKey || event.metaKey) return;
      event.preventDefault();
      download();
    });
    const save = h('button', { type: 'button', class: 'download-song', 'aria-label': `下载“${song.title}”` }, '下载');
    save.addEventListener('click', download);
    return h('li', { 'data-id': song.id }, button, save);
  }
}
