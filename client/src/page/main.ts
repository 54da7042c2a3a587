// The desktop client page: sign in to the site, the library with the player bar, pairing of the
// local audio helper, and the window's settings.
import { makeChrome } from './chrome';
import { desktop } from './desktop';
import { h } from './dom';
import { Library } from './library';
import { NativeRoad } from './native';
import { pairHelper } from './pairing';
import { Player } from './player';
import { SignIn } from './signin';
import { SiteApi } from './site';

const site = new SiteApi(location.origin, (input, init) => fetch(input, init));
const native = new NativeRoad(desktop() ? (path, body) => desktop()?.audio(path, body) : undefined);
const player = new Player(site, native);
const library = new Library(site, (song) => void player.play(song));

const line = document.getElementById('line') as HTMLElement;
const account = h('span', { class: 'account' });
const view = h('main', { class: 'view' });
document.body.replaceChildren(
  h('header', { class: 'band' }, h('h1', {}, 'Tavrin'), account, line),
  view,
  player.element,
);

function showLibrary(name: string): void {
  account.textContent = name;
  view.replaceChildren(library.element);
  void library.load();
}

const signIn = new SignIn(site, (signedIn) => showLibrary(signedIn.nickname));

async function start(): Promise<void> {
  try {
    showLibrary((await site.session()).nickname);
  } catch {
    view.replaceChildren(signIn.element);
  }
}

const page = window as unknown as Record<string, unknown>;
page.__mirnDesktopPair = async (origin: string, code: string, reused: boolean) => {
  const answer = await pairHelper((input, init) => fetch(input, init), origin, code, reused);
  if (answer === 'paired') line.textContent = '本地音频已连接 · 音源授权已就绪';
  return answer;
};
page.MirnRadioChrome = makeChrome({
  settings(state) {
    document.documentElement.dataset.connecting = String(Boolean(state.connecting));
  },
  openSettings() {},
  openAbout() {},
});
window.addEventListener('mirn:radio-navigate', (event) => {
  if ((event as CustomEvent).detail === 'library' && view.firstChild !== signIn.element)
    view.replaceChildren(library.element);
});

void start();
desktop()?.send('ready');
desktop()?.send('local-audio-ready');
