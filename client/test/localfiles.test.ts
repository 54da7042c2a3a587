import { describe, expect, it } from 'vitest';
import { chunkSize, LocalLibrary, mediaType, ReadCancelled, readWhole } from '../src/page/localfiles';

const base64 = (bytes: Uint8Array) => {
  let text = '';
  for (const byte of bytes) text += String.fromCharCode(byte);
  return btoa(text);
};

// A file of `size` bytes whose byte n is n % 251, served in base64 chunks as the window does.
function fileOf(size: number) {
  const bytes = new Uint8Array(size);
  for (let index = 0; index < size; index += 1) bytes[index] = index % 251;
  const asked: number[] = [];
  let inFlight = 0;
  let mostInFlight = 0;
  const source = async (offset: number) => {
    asked.push(offset);
    inFlight += 1;
    mostInFlight = Math.max(mostInFlight, inFlight);
    // Later chunks answer first, as a busy read queue may.
    await new Promise((done) => setTimeout(done, 5 - Math.min(4, offset / chunkSize)));
    inFlight -= 1;
    return base64(bytes.subarray(offset, Math.min(size, offset + chunkSize)));
  };
  return { bytes, source, asked, mostInFlight: () => mostInFlight };
}

describe('the chunked reader', () => {
  it('reads every chunk in file order, four asked for ahead', async () => {
    const size = 600000;
    const file = fileOf(size);
    const fractions: number[] = [];
    const whole = await readWhole(size, file.source, { progress: (fraction) => fractions.push(fraction) });
    expect(file.asked).toEqual([0, 262144, 524288]);
    // Byte for byte (a deep comparison of this many elements takes seconds).
    expect(whole.length === file.bytes.length && whole.every((byte, index) => byte === file.bytes[index])).toBe(true);
    expect(fractions.at(-1)).toBe(1);

    const big = fileOf(6 * chunkSize + 1);
    await readWhole(6 * chunkSize + 1, big.source);
    expect(big.asked).toHaveLength(7);
    expect(big.mostInFlight()).toBe(4);
  });

  it.each([
    ['a refusal keeps the window’s words', async () => Promise.reject(new Error('文件不可用。')), '文件不可用。'],
    ['a chunk shorter than its place', async () => btoa('abc'), '无法读取本地文件。'],
    ['a reply that is not text', async () => null, '无法读取本地文件。'],
  ])('fails on %s', async (_, source, message) => {
    await expect(readWhole(600000, source)).rejects.toThrow(message);
  });

  it('refuses a size that is not a file’s, and stops asking once cancelled', async () => {
    await expect(readWhole(0, async () => '')).rejects.toThrow('文件不可用。');
    const asked: number[] = [];
    const stop = new AbortController();
    const reading = readWhole(
      20 * chunkSize,
      async (offset) => {
        asked.push(offset);
        if (offset === chunkSize) stop.abort();
        return '';
      },
      { signal: stop.signal },
    );
    await expect(reading).rejects.toBeInstanceOf(ReadCancelled);
    expect(asked.length).toBeLessThan(8);
  });
});

describe('the music library', () => {
  it('fetches a scan page by page, releases it and sorts the tracks', async () => {
    const tracks = Array.from({ length: 450 }, (_, index) => ({
      ref: `专辑/${450 - index}.flac`,
      name: `${450 - index}.flac`,
      size: 1000,
      modified: 0,
    }));
    const asked: Record<string, unknown>[] = [];
    const library = new LocalLibrary(async (body) => {
      const message = body as Record<string, unknown>;
      asked.push(message);
      if (message.method === 'scan') return tracks.length;
      if (message.method === 'page') return tracks.slice(Number(message.offset), Number(message.offset) + 200);
      return true;
    });
    const found = await library.tracks('F1');
    expect(asked.map((m) => [m.method, m.offset])).toEqual([
      ['scan', undefined],
      ['page', 0],
      ['page', 200],
      ['page', 400],
      ['release', undefined],
    ]);
    expect(found).toHaveLength(450);
    // Numbers in names sort as numbers.
    expect(found.slice(0, 3).map((track) => track.name)).toEqual(['1.flac', '2.flac', '3.flac']);
  });

  it('answers the window’s refusals and a cancelled chooser', async () => {
    const library = new LocalLibrary(async (body) => {
      const method = (body as { method: string }).method;
      if (method === 'scan') throw new Error('文件夹不可用。');
      if (method === 'pick') return null;
      return [{ id: 'F1', name: '音乐' }, { id: 2 }];
    });
    await expect(library.tracks('gone')).rejects.toThrow('文件夹不可用。');
    expect(await library.pick()).toBeUndefined();
    expect(await library.list()).toEqual([{ id: 'F1', name: '音乐' }]);
    await expect(new LocalLibrary(undefined).list()).rejects.toThrow('本地音乐只能在桌面版中使用。');
  });

  it.each([
    [{ lines: [{ time: 1, text: '风', translation: 'wind' }] }, { lines: [{ time: 1, text: '风', translation: 'wind' }] }],
    [{ text: '没有时间' }, { text: '没有时间' }],
    [null, undefined],
    [{ lines: [{ time: '1', text: '风' }] }, undefined],
    [{ lines: [{ time: 1, text: '风', translation: 7 }] }, undefined],
    [{ text: 7 }, undefined],
  ])('takes a track’s own lyrics only in their shape: %j', async (answer, expected) => {
    const asked: object[] = [];
    const library = new LocalLibrary(async (body) => {
      asked.push(body);
      return answer;
    });
    expect(await library.lyrics('f1', 'a/晴天.flac')).toEqual(expected);
    expect(await library.handedLyrics('h1')).toEqual(expected);
    expect(asked).toEqual([{ method: 'lyrics', root: 'f1', ref: 'a/晴天.flac' }, { id: 'h1', lyrics: true }]);
  });

  it('takes the rows’ tags field by field, and nothing of the wrong type', async () => {
    const library = new LocalLibrary(async () => ({
      'a.flac': { title: '晴天', artist: '周杰伦', album: 7, track: 3, duration: 269.5, extra: 'x' },
      'b.flac': 'not tags',
    }));
    expect(await library.tags('f1', ['a.flac', 'b.flac', 'c.flac'])).toEqual({
      'a.flac': { title: '晴天', artist: '周杰伦', track: 3, duration: 269.5 },
      'b.flac': {},
      'c.flac': {},
    });
  });

  it('asks for a file’s stream and takes only a URL of the window’s own loopback server', async () => {
    const good = 'http://127.0.0.1:41234/6CB6A7EA-6EB3-4D99-AD19-0F9747DA48A8';
    const asked: unknown[] = [];
    let answer: unknown = { url: good };
    const library = new LocalLibrary(async (body) => {
      asked.push(body);
      return answer;
    });
    expect(await library.stream('f1', 'a/晴天.flac')).toBe(good);
    expect(await library.streamHanded('h1')).toBe(good);
    expect(asked).toEqual([{ method: 'stream', root: 'f1', ref: 'a/晴天.flac' }, { id: 'h1', stream: true }]);
    for (const url of [
      'https://music.brackel.example/6CB6A7EA-6EB3-4D99-AD19-0F9747DA48A8',
      'http://127.0.0.1.evil.example:80/6CB6A7EA-6EB3-4D99-AD19-0F9747DA48A8',
      `${good}/../x`,
      'javascript:alert(1)',
      42,
    ]) {
      answer = { url };
      await expect(library.stream('f1', 'a.flac')).rejects.toThrow('文件不可用。');
    }
  });

  it('names the media type from the extension', () => {
    expect(['a.FLAC', 'b.mp3', 'c.opus', 'd.unknown'].map(mediaType)).toEqual([
      'audio/flac',
      'audio/mpeg',
      'audio/ogg',
      'application/octet-stream',
    ]);
  });
});
