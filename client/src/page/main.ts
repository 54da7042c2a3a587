// The desktop client page: sign in to the site, the library with the player bar, pairing of the
// local audio helper, and the window's settings.
import { makeChrome } from './chrome';
import { desktop } from './desktop';
import { h } from './dom';
import { Library } from './library';
import { NativeRoad } from './native';
import { OutputChoice } from './outputs';
import { pairHelper } from './pairing';
import { Player } from './player';
import { AboutPanel, SettingsPanel } from './settings';
import { SignIn } from './signin';
import { SiteApi } from './site';
import { UpdatesPanel } from './updates';

const site = new SiteApi(location.origin, (input, init) => fetch(input, init));
const native = new NativeRoad(desktop() ? (path, body) => desktop()?.audio(path, body) : undefined);
const player = new Player(site, native);
const library = new Library(site, (song) => void player.play(song));

const send = (message: string | object) => desktop()?.send(message);
const updates = new UpdatesPanel((command) => send({ action: 'app-update', command }));
const settings = new SettingsPanel(send, updates.element);
const about = new AboutPanel();
const outputs = new OutputChoice(native, (text) => player.say(text));
player.element.append(outputs.element);

const line = document.getElementById('line') as HTMLElement;
const account = h('span', { class: 'account' });
const settingsButton = h('button', { type: 'button', class: 'open-settings' }, '设置');
const openSettings = () => {
  settings.open();
  updates.tick();
};
settingsButton.addEventListener('click', openSettings);
const view = h('main', { class: 'view' });
document.body.replaceChildren(
  h('header', { class: 'band' }, h('h1', {}, 'Tavrin'), account, line, settingsButton),
  view,
  player.element,
  settings.element,
  about.element,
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
const chrome = makeChrome({
  settings(state) {
    document.documentElement.dataset.connecting = String(Boolean(state.connecting));
    settings.show(state);
  },
  openSettings,
  openAbout: () => about.open(String(chrome.current().origin ?? location.origin)),
});
page.MirnRadioChrome = chrome;
page.MirnRadioUpdates = Object.freeze({
  receive: (state: unknown) => updates.receive(state),
  tick: () => updates.tick(),
});
window.addEventListener('mirn:radio-navigate', (event) => {
  if ((event as CustomEvent).detail === 'library' && view.firstChild !== signIn.element)
    view.replaceChildren(library.element);
});

void start();
if (native.available) void outputs.start(window);
send('ready');
send('local-audio-ready');
