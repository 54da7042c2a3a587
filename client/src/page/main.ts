// The desktop client's start page: it pairs the local audio helper with the signed-in listener,
// keeps the window's settings, and tells the window it is ready.
import { makeChrome } from './chrome';
import { desktop } from './desktop';
import { pairHelper } from './pairing';

const line = document.getElementById('line') as HTMLElement;

const page = window as unknown as Record<string, unknown>;
page.__mirnDesktopPair = async (origin: string, code: string, reused: boolean) => {
  const answer = await pairHelper((input, init) => fetch(input, init), origin, code, reused);
  if (answer === 'paired') line.textContent = '本地音频已连接';
  return answer;
};
page.MirnRadioChrome = makeChrome({
  settings(state) {
    document.documentElement.dataset.connecting = String(Boolean(state.connecting));
  },
  openSettings() {},
  openAbout() {},
});

desktop()?.send('ready');
desktop()?.send('local-audio-ready');
