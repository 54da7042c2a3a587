// Pairing the local audio helper: the window hands the page the helper's code, and the page claims
// it for the signed-in listener through the site.

export type PairingAnswer = 'paired' | 'repair' | 'pending';

export type Fetch = (input: string, init?: RequestInit) => Promise<Response>;

// `reused`: the window hands over a code it already delivered, which this page claimed before.
export async function pairHelper(
  fetcher: Fetch,
  origin: string,
  code: string,
  reused: boolean,
): Promise<PairingAnswer> {
  if (reused) return 'paired';
  let response: Response;
  try {
    response = await fetcher(`${origin}/api/drive/native/claim`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      credentials: 'include',
      body: JSON.stringify({ code }),
    });
  } catch {
    return 'pending';
  }
  if (response.status === 404) return 'repair';
  return response.ok ? 'paired' : 'pending';
}
