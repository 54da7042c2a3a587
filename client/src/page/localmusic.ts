// The local music section: files handed to the window, the user's library folders and their
// tracks, played by the page's own player.
import { clear, clock, h, messageOf, rowLabel } from './dom';
import {
  type AudioTags,
  type Folder,
  type LocalFile,
  type LocalLibrary,
  localFiles,
  megabytes,
  type Track,
} from './localfiles';
import type { LocalPlayer, LocalTrack } from './localplayer';

// Rows added to the track list at a time; the rest wait for "显示更多".
const rowsAtATime = 200;

export class LocalMusic {
  readonly element: HTMLElement;
  private readonly addFolder = h('button', { type: 'button', class: 'local-add' }, '添加文件夹');
  private readonly folders = h('ul', { class: 'local-folders' });
  private readonly message = h('p', { class: 'local-status', role: 'status' });
  private readonly opened = h('ol', { class: 'local-opened' });
  private readonly openedHead = h('h3', { hidden: '' }, '打开的文件');
  private readonly tracks = h('ol', { class: 'local-tracks' });
  private readonly more = h('button', { type: 'button', class: 'local-more', hidden: '' }, '显示更多');
  private listed = false;
  private shown: string | undefined;
  private queue: LocalTrack[] = [];
  // Each listed track's row, for marking the one that plays.
  private rows = new WeakMap<LocalTrack, HTMLElement>();
  private marked: HTMLElement | undefined;

  constructor(
    private readonly library: LocalLibrary,
    private readonly player: LocalPlayer,
  ) {
    this.element = h(
      'section',
      { class: 'local', 'data-section': 'local' },
      h('div', { class: 'local-head' }, h('h2', {}, '本地音乐'), this.addFolder),
      this.folders,
      player.element,
      this.message,
      this.openedHead,
      this.opened,
      this.tracks,
      this.more,
    );
    player.onTrack = (track) => this.markPlaying(track);
    this.addFolder.addEventListener('click', () => void this.pick());
    this.more.addEventListener('click', () => this.showMore());
    if (!library.available) {
      this.addFolder.disabled = true;
      this.message.textContent = '本地音乐只能在桌面版中使用。';
    }
  }

  // The folder list, read once the section is first shown.
  async show(): Promise<void> {
    if (this.listed || !this.library.available) return;
    this.listed = true;
    await this.refresh();
  }

  // Files handed to the window: listed above the folders, the first one playing at once.
  async receive(files: unknown): Promise<void> {
    const handed = localFiles(files);
    clear(this.opened);
    this.openedHead.hidden = handed.length === 0;
    const queue = handed.map((file) => this.handedTrack(file));
    queue.forEach((track, index) => this.opened.append(this.row(track, () => this.player.play(queue, index))));
    if (queue.length > 0) await this.player.play(queue, 0);
  }

  async open(folder: Folder): Promise<void> {
    this.shown = folder.id;
    this.mark();
    clear(this.tracks);
    this.more.hidden = true;
    this.message.textContent = `正在扫描“${folder.name}”…`;
    try {
      const found = await this.library.tracks(folder.id);
      if (this.shown !== folder.id) return;
      this.queue = found.map((track) => this.libraryTrack(folder, track));
      this.message.textContent =
        found.length === 0 ? '这个文件夹里没有可播放的音乐。' : `“${folder.name}”：${found.length} 首`;
      this.showMore();
    } catch (failure) {
      if (this.shown === folder.id) this.say(failure);
    }
  }

  private async refresh(): Promise<void> {
    try {
      const folders = await this.library.list();
      clear(this.folders);
      for (const folder of folders) this.folders.append(this.folderItem(folder));
      this.mark();
      if (folders.length === 0) this.message.textContent = '添加一个音乐文件夹，这里就会列出其中的歌曲。';
      else if (!folders.some((folder) => folder.id === this.shown) && folders[0]) await this.open(folders[0]);
    } catch (failure) {
      this.say(failure);
    }
  }

  private async pick(): Promise<void> {
    try {
      const folder = await this.library.pick();
      if (!folder) return;
      this.shown = undefined;
      await this.refresh();
      await this.open(folder);
    } catch (failure) {
      this.say(failure);
    }
  }

  private async remove(folder: Folder): Promise<void> {
    try {
      await this.library.remove(folder.id);
      if (this.shown === folder.id) {
        this.shown = undefined;
        clear(this.tracks);
        this.more.hidden = true;
        this.queue = [];
      }
      await this.refresh();
    } catch (failure) {
      this.say(failure);
    }
  }

  private folderItem(folder: Folder): HTMLElement {
    const open = h('button', { type: 'button', class: 'local-folder' }, folder.name);
    const remove = h('button', { type: 'button', class: 'local-remove', title: `移除“${folder.name}”` }, '移除');
    open.addEventListener('click', () => void this.open(folder));
    remove.addEventListener('click', () => void this.remove(folder));
    return h('li', { 'data-id': folder.id }, open, remove);
  }

  private mark(): void {
    for (const item of this.folders.children)
      item.classList.toggle('selected', (item as HTMLElement).dataset.id === this.shown);
  }

  private showMore(): void {
    const start = this.tracks.children.length;
    const end = Math.min(this.queue.length, start + rowsAtATime);
    const rows: HTMLElement[] = [];
    for (let index = start; index < end; index += 1) {
      const row = this.row(this.queue[index], () => this.player.play(this.queue, index));
      rows.push(row);
      this.tracks.append(row);
    }
    this.more.hidden = end >= this.queue.length;
    if (this.shown !== undefined) void this.tagRows(this.shown, this.queue.slice(start, end), rows);
  }

  // The shown rows' tags, read when the rows come: title · artist · album · duration, the file's
  // name and sub-folder where it has none.
  private async tagRows(root: string, tracks: LocalTrack[], rows: HTMLElement[]): Promise<void> {
    let found: Record<string, AudioTags>;
    try {
      found = await this.library.tags(root, tracks.map((track) => track.ref ?? ''));
    } catch {
      return;
    }
    if (this.shown !== root) return;
    tracks.forEach((track, index) => {
      const row = rows[index];
      const tags = found[track.ref ?? ''] ?? {};
      const cell = (name: string) => row.querySelector(`.${name}`) as HTMLElement;
      if (tags.title) cell('local-play').textContent = tags.title;
      cell('local-artist').textContent = tags.artist ?? '';
      if (tags.album) cell('local-place').textContent = tags.album;
      cell('local-duration').textContent = tags.duration ? clock(tags.duration) : '';
      cell('local-play').setAttribute(
        'aria-label',
        rowLabel([tags.title ?? track.title, tags.artist, tags.album ?? track.place, cell('local-duration').textContent ?? '']),
      );
      row.dataset.tagged = '';
    });
  }

  // The row of the track that plays is marked, for the eye and for assistive technology.
  private markPlaying(track: LocalTrack | undefined): void {
    this.marked?.classList.remove('playing');
    this.marked?.querySelector('.local-play')?.removeAttribute('aria-current');
    this.marked = track ? this.rows.get(track) : undefined;
    this.marked?.classList.add('playing');
    this.marked?.querySelector('.local-play')?.setAttribute('aria-current', 'true');
  }

  private row(track: LocalTrack, play: () => Promise<void>): HTMLElement {
    const button = h('button', { type: 'button', class: 'local-play', title: track.title }, track.title);
    button.addEventListener('click', () => void play());
    const row = h(
      'li',
      {},
      button,
      h('span', { class: 'local-artist' }),
      h('span', { class: 'local-place' }, track.place ?? ''),
      h('span', { class: 'local-duration' }),
      h('span', { class: 'local-size' }, megabytes(track.size)),
    );
    this.rows.set(track, row);
    return row;
  }

  private handedTrack(file: LocalFile): LocalTrack {
    return {
      title: file.name,
      size: file.size,
      read: this.library.readHanded(file.id),
      stream: () => this.library.streamHanded(file.id),
      lyrics: () => this.library.handedLyrics(file.id),
      details: () => this.library.handedDetails(file.id),
      place: '',
    };
  }

  private libraryTrack(folder: Folder, track: Track): LocalTrack {
    const slash = track.ref.lastIndexOf('/');
    return {
      title: track.name,
      size: track.size,
      ref: track.ref,
      read: this.library.read(folder.id, track.ref),
      stream: () => this.library.stream(folder.id, track.ref),
      lyrics: () => this.library.lyrics(folder.id, track.ref),
      details: () => this.library.details(folder.id, track.ref),
      place: slash > 0 ? track.ref.slice(0, slash) : '',
    };
  }

  private say(failure: unknown): void {
    this.message.textContent = messageOf(failure);
  }
}
