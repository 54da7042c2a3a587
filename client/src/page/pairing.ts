// Pairing the local audio helper: the window hands the page the helper's code, and the page claims
// it for the signed-in listener through the site.

import { type Fetch, isRedirect, redirectRefused, siteRequest } from './site';

export type PairingAnswer = 'paired' | 'repair' | 'pending';

// `reused`: the window hands over a code it already delivered, which this page claimed before.
// `say` shows why a claim was refused.
export async function pairHelper(
  fetcher: Fetch,
  origin: string,
  code: string,
  reused: boolean,
  say: (text: string) => void = () => undefined,
): Promise<PairingAnswer> {
  if (reused) return 'paired';
  let response: Response;
  try {
    response = await fetcher(`${origin}/api/drive/native/claim`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      ...siteRequest,
      body: JSON.stringify({ code }),
    });
  } catch {
    return 'pending';
  }
  if (isRedirect(response)) {
    say(redirectRefused);
    return 'pending';
  }
  if (response.status === 404) return 'repair';
  return response.ok ? 'paired' : 'pending';
}
