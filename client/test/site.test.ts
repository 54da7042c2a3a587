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
      headers: undefined,
      body: undefined,
    });
  });

  it('escapes ids in paths', async () => {
    const fetcher = vi.fn(async (_input: string) => json(200, {}));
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
