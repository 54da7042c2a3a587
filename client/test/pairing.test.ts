import { describe, expect, it, vi } from 'vitest';
import { pairHelper } from '../src/page/pairing';

const answering = (status: number) => vi.fn(async () => new Response('{}', { status }));

describe('pairHelper', () => {
  it.each([
    [200, 'paired'],
    [404, 'repair'],
    [401, 'pending'],
    [503, 'pending'],
  ])('answers a claim with status %i as %s', async (status, answer) => {
    expect(await pairHelper(answering(status), 'https://radio.test', '12345678', false)).toBe(answer);
  });

  it('claims the code for the signed-in listener on the given origin', async () => {
    const fetcher = answering(200);
    await pairHelper(fetcher, 'https://radio.test', '12345678', false);
    expect(fetcher).toHaveBeenCalledWith('https://radio.test/api/drive/native/claim', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      credentials: 'include',
      redirect: 'manual',
      body: '{"code":"12345678"}',
    });
  });

  it('answers a code it claimed before without asking the site', async () => {
    const fetcher = answering(500);
    expect(await pairHelper(fetcher, 'https://radio.test', '12345678', true)).toBe('paired');
    expect(fetcher).not.toHaveBeenCalled();
  });

  it('follows no redirect: it waits and says why', async () => {
    const said: string[] = [];
    const redirected = vi.fn(async () => new Response(null, { status: 307, headers: { Location: 'https://elsewhere.test/' } }));
    expect(await pairHelper(redirected, 'https://radio.test', '1', false, (text) => said.push(text))).toBe('pending');
    expect(said).toEqual(['站点的回答指向了别处，页面没有跟随。']);
  });

  it('waits when the site cannot be reached', async () => {
    const offline = vi.fn(async () => {
      throw new TypeError('Failed to fetch');
    });
    expect(await pairHelper(offline, 'https://radio.test', '1', false)).toBe('pending');
  });
});
