import { describe, expect, it, vi } from 'vitest';
import { SiteApi, SiteError } from '../src/page/site';

const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

describe('the site API', () => {
  it('asks the origin with the session cookie and answers the JSON', async () => {
    const fetcher = vi.fn(async () => json(200, { playlists: [{ id: '501', title: 'a', count: 40 }] }));
    const site = new SiteApi('https://radio.test', fetcher);
    expect(await site.playlists()).toEqual([{ id: '501', title: 'a', count: 40 }]);
    expect(fetcher).toHaveBeenCalledWith('https://radio.test/api/drive/netease/playlists', {
      method: 'GET',
      credentials: 'include',
      redirect: 'manual',
      headers: undefined,
      body: undefined,
    });
  });

  it('escapes ids in paths', async () => {
    const fetcher = vi.fn(async (_input: string) => json(200, { track: '../x?y', lines: [] }));
    await new SiteApi('https://radio.test', fetcher).lyrics('../x?y');
    expect(fetcher.mock.calls[0][0]).toBe('https://radio.test/api/drive/netease/song/..%2Fx%3Fy/lyrics');
  });

  it.each([
    [json(401, { error: '未登录。' }), '未登录。', 401],
    [new Response('<html>', { status: 502 }), '站点返回错误 502。', 502],
  ])('turns a failed answer into its message', async (response, message, status) => {
    const site = new SiteApi('https://radio.test', async () => response);
    await expect(site.session()).rejects.toEqual(new SiteError(message, status));
    await expect(site.session()).rejects.toMatchObject({ status });
  });

  it.each([
    ['an opaque redirect', Response.redirect('https://elsewhere.test/x', 302), '站点的回答指向了别处，页面没有跟随。'],
    ['a 307 answer', new Response(null, { status: 307, headers: { Location: 'https://elsewhere.test/' } }), '站点的回答指向了别处，页面没有跟随。'],
    ['an answer that is not JSON', new Response('<html>', { status: 200 }), '站点的回答无法识别。'],
    ['null', json(200, null), '站点的回答无法识别。'],
    ['a list in place of the account', json(200, []), '站点的回答无法识别。'],
    ['an account without a nickname', json(200, { account: 'demo' }), '站点的回答无法识别。'],
  ])('refuses %s with its own message', async (_case, response, message) => {
    const site = new SiteApi('https://radio.test', async () => response);
    await expect(site.session()).rejects.toMatchObject({ message });
  });

  it.each([
    ['playlists', (site: SiteApi) => site.playlists(), { playlists: [{ id: '1', title: 't' }] }],
    ['a playlist page', (site: SiteApi) => site.playlist('1'), { id: '1', title: 't', total: 1, songs: [{}] }],
    ['search', (site: SiteApi) => site.search('a'), { songs: null }],
    ['lyrics', (site: SiteApi) => site.lyrics('1'), { track: '1', lines: [{ time: '2', text: 'x' }] }],
    ['a stream', (site: SiteApi) => site.stream('1'), { path: 7, duration: 1 }],
    ['chat', (site: SiteApi) => site.chatMessages(0), { room: 'r', account: 'a', messages: [{ id: 1 }] }],
  ])('refuses %s of the wrong shape', async (_case, ask, body) => {
    const site = new SiteApi('https://radio.test', async () => json(200, body));
    await expect(ask(site)).rejects.toMatchObject({ message: '站点的回答无法识别。' });
  });

  it('says when the site cannot be reached', async () => {
    const site = new SiteApi('https://radio.test', async () => {
      throw new TypeError('Failed to fetch');
    });
    await expect(site.login('demo', 'demo')).rejects.toMatchObject({
      message: '无法连接站点，请检查网络。',
      status: 0,
    });
  });
});
