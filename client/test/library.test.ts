import { beforeEach, describe, expect, it, vi } from 'vitest';
import { Library } from '../src/page/library';
import type { SiteApi, Song } from '../src/page/site';

const song = (id: string, title: string): Song => ({
  id,
  title,
  artist: '歌手',
  album: '专辑',
  duration: 185,
  lyrics: true,
});

function fakeSite(pages: Song[][]): SiteApi {
  return {
    playlists: vi.fn(async () => [
      { id: '501', title: '深夜电台', count: pages.flat().length },
      { id: '502', title: '通勤路上', count: 0 },
    ]),
    playlist: vi.fn(async (id: string, offset = 0) => {
      const index = pages.findIndex((_, i) => pages.slice(0, i).flat().length === offset);
      return { id, title: '', total: pages.flat().length, songs: pages[index] ?? [] };
    }),
  } as unknown as SiteApi;
}

describe('the library', () => {
  beforeEach(() => document.body.replaceChildren());

  it('shows the first playlist with every page of its songs', async () => {
    const pages = [[song('1', '晴天'), song('2', '山丘')], [song('3', '红豆')]];
    const library = new Library(fakeSite(pages), vi.fn());
    document.body.append(library.element);
    await library.load();
    const titles = [...library.element.querySelectorAll('.song-title')].map((e) => e.textContent);
    expect(titles).toEqual(['晴天', '山丘', '红豆']);
    expect(library.element.querySelector('.song-duration')?.textContent).toBe('3:05');
    expect(library.element.querySelector('.playlists li.selected')?.textContent).toContain('深夜电台');
  });

  it('shows titles from the site as text, never as markup', async () => {
    const hostile = song('6', '<img src=x onerror=alert(1)>');
    const library = new Library(fakeSite([[hostile]]), vi.fn());
    await library.load();
    expect(library.element.querySelector('.song-title')?.textContent).toBe(hostile.title);
    expect(library.element.querySelector('img')).toBeNull();
  });

  it('plays the song that is chosen', async () => {
    const play = vi.fn();
    const library = new Library(fakeSite([[song('1', '晴天')]]), play);
    await library.load();
    library.element.querySelector<HTMLButtonElement>('.song')!.click();
    expect(play).toHaveBeenCalledWith(song('1', '晴天'), [song('1', '晴天')]);
  });

  it('asks the window to download a song or the playlist', async () => {
    const download = vi.fn();
    const library = new Library(fakeSite([[song('1', '晴天')]]), vi.fn(), download);
    await library.load();
    library.element.querySelector<HTMLButtonElement>('.download-song')!.click();
    library.element.querySelector<HTMLButtonElement>('.download-playlist')!.click();
    expect(download.mock.calls.map(([message]) => message)).toEqual([
      { action: 'download', kind: 'song', id: '1', level: 'exhigh', title: '晴天' },
      { action: 'download', kind: 'playlist', id: '501', level: 'exhigh', title: '深夜电台' },
    ]);
  });

  it('says why the catalogue cannot be shown', async () => {
    const site = { playlists: vi.fn(async () => Promise.reject(new Error('未登录。'))) };
    const library = new Library(site as unknown as SiteApi, vi.fn());
    await library.load();
    expect(library.element.querySelector('.library-message')?.textContent).toBe('未登录。');
  });

  it('searches the site in place of a playlist, and plays from the results', async () => {
    const site = fakeSite([[song('1', '晴天')]]);
    site.search = vi.fn(async (text: string) => (text === '晴' ? [song('7', '晴天'), song('8', '晴空')] : []));
    const play = vi.fn();
    const library = new Library(site, play);
    await library.load();
    await library.search('晴');
    expect(site.search).toHaveBeenCalledWith('晴', 50);
    expect(library.element.querySelector('.playlist-title')?.textContent).toBe('搜索“晴”');
    expect(library.element.querySelector('.playlists li.selected')).toBeNull();
    (library.element.querySelector('li[data-id="8"] .song') as HTMLButtonElement).click();
    expect(play).toHaveBeenCalledWith(song('8', '晴空'), [song('7', '晴天'), song('8', '晴空')]);
    await library.search('无');
    expect(library.element.querySelector('.library-message')?.textContent).toBe('没有找到相关歌曲。');
  });

  it('takes the playlists the page asked for already', async () => {
    const site = fakeSite([[song('1', '晴天')]]);
    const library = new Library(site, vi.fn());
    await library.load(Promise.resolve([{ id: '509', title: '早到的歌单', count: 1 }]));
    expect(site.playlists).not.toHaveBeenCalled();
    expect(library.element.querySelector('.playlist-title')?.textContent).toBe('早到的歌单');
  });
});
