// The desktop client page: sign in to the site, the library with the player bar, pairing of the
// local audio helper, and the window's settings.
import { command, onWindowEvent, type PageEntries, type Send } from '../bridge/protocol';
import { Chat } from './chat';
import { makeChrome } from './chrome';
import { desktop } from './desktop';
import { h, showText } from './dom';
import { Downloads } from './downloads';
import { handleKey } from './keys';
import { Library } from './library';
import { LocalLibrary } from './localfiles';
import { LocalMusic } from './localmusic';
import { LocalPlayer, siteLyricsFor } from './localplayer';
import { Maintenance } from './maintenance';
import { NativeRoad } from './native';
import { OutputChoice } from './outputs';
import { pairHelper } from './pairing';
import { Player } from './player';
import { PlayerBar } from './playerbar';
import { AboutPanel, SettingsPanel } from './settings';
import { SignIn } from './signin';
import { type PlaylistSummary, SiteApi, type Song } from './site';
import { UpdatesPanel } from './updates';

const fetcher = (input: string, init?: RequestInit) => fetch(input, init);
const site = new SiteApi(location.origin, fetcher);
const native = new NativeRoad(desktop() ? (path, body) => desktop()?.audio(path, body) : undefined);
// One song plays at a time, the helper's stream or a file in the page's own player, and one bar
// shows and controls it.
const bar = new PlayerBar();
const player: Player = new Player(site, native, (): Promise<void> => localPlayer.stop(), bar);
const localPlayer: LocalPlayer = new LocalPlayer(
  native,
  (): Promise<void> => player.stop(),
  (name) => siteLyricsFor(site, name),
  bar,
);
const send: Send = (message) => desktop()?.send(message);
const library = new Library(
  site,
  (song, list) => {
    player.setQueue(list);
    void player.play(song);
  },
  send,
);
const filePost = desktop() ? (body: object) => desktop()?.file(body) : undefined;
const localMusic = new LocalMusic(new LocalLibrary(filePost), localPlayer);
const downloads = new Downloads(send);
const chat = new Chat(
  { messages: (after) => site.chatMessages(after), post: (message) => site.chatPost(message) },
  () => send(command('paste-image')),
);

const updates = new UpdatesPanel((command) => send({ action: 'app-update', command }));
const maintenance = new Maintenance(send);
const settings = new SettingsPanel(send, updates.element, maintenance.element);
const about = new AboutPanel();
const outputs = new OutputChoice(native, (text) => bar.say(undefined, text));
bar.element.append(outputs.element);

const line = document.getElementById('line') as HTMLElement;
// The status line; the window hands the pairing over again from time to time, with the same text.
const say = (text: string) => showText(line, text);
const account = h('span', { class: 'account' });
const settingsButton = h('button', { type: 'button', class: 'open-settings' }, '设置');
const openSettings = () => {
  settings.open();
  updates.tick();
};
settingsButton.addEventListener('click', openSettings);
const view = h('main', { class: 'view', id: 'section-view', role: 'tabpanel' });
const tabs = h('nav', { class: 'sections', role: 'tablist', 'aria-label': '栏目' });
document.body.replaceChildren(
  h('header', { class: 'band' }, h('h1', {}, 'Tavrin'), tabs, account, line, settingsButton),
  view,
  bar.element,
  settings.element,
  about.element,
  localPlayer.audio,
);

// The sections; "back" returns to the one shown before.
type Section = 'library' | 'local' | 'downloads' | 'chat';
let shown: Section = 'library';
let previous: Section = 'library';
let signedIn = false;

function showSection(section: Section): void {
  if (section !== shown) previous = shown;
  shown = section;
  for (const tab of tabs.children) {
    const chosen = (tab as HTMLElement).dataset.section === section;
    tab.classList.toggle('selected', chosen);
    tab.setAttribute('aria-selected', String(chosen));
    tab.setAttribute('tabindex', chosen ? '0' : '-1');
    if (chosen) view.setAttribute('aria-labelledby', tab.id);
  }
  if (section !== 'chat') chat.hide();
  if (section === 'downloads') {
    view.replaceChildren(downloads.element);
    send('downloads-list');
  } else if (section === 'local') {
    view.replaceChildren(localMusic.element);
    void localMusic.show();
  } else if (section === 'chat' && signedIn) {
    view.replaceChildren(chat.element);
    void chat.show();
  } else if (signedIn) {
    view.replaceChildren(library.element);
  } else {
    view.replaceChildren(signIn.element);
  }
}

for (const [section, label] of [
  ['library', '曲库'],
  ['local', '本地'],
  ['downloads', '下载'],
  ['chat', '聊天'],
] as const) {
  const tab = h(
    'button',
    { type: 'button', role: 'tab', id: `tab-${section}`, 'aria-controls': 'section-view', 'data-section': section },
    label,
  );
  tab.addEventListener('click', () => showSection(section));
  tabs.append(tab);
}
// The tab list as one stop: the arrow keys, Home and End move to a section and show it.
tabs.addEventListener('keydown', (event) => {
  const all = [...tabs.children] as HTMLElement[];
  const at = all.indexOf(document.activeElement as HTMLElement);
  const moves: Record<string, number> = { ArrowLeft: at - 1, ArrowRight: at + 1, Home: 0, End: all.length - 1 };
  if (at < 0 || !(event.key in moves)) return;
  event.preventDefault();
  const next = all[(moves[event.key] + all.length) % all.length];
  next.click();
  next.focus();
});

function showLibrary(name: string, playlists?: Promise<PlaylistSummary[]>): void {
  account.textContent = name;
  account.title = name;
  signedIn = true;
  chat.reset();
  showSection('library');
  void library.load(playlists);
  const saved = loadPlayback();
  if (saved) player.restore(saved.song, saved.position);
  // The window hands the code over again once the page is ready for it.
  if (unclaimed) {
    unclaimed = false;
    send('ready');
  }
}

// The playback position the window asks the page to keep before it quits.
const playbackKey = 'mirn.playback';
function loadPlayback(): { song: Song; position: number } | undefined {
  try {
    const saved = JSON.parse(localStorage.getItem(playbackKey) ?? 'null');
    return saved && typeof saved.song?.id === 'string' && typeof saved.position === 'number'
      ? saved
      : undefined;
  } catch {
    return undefined;
  }
}

const signIn = new SignIn(site, (who) => showLibrary(who.nickname));

// The session and the playlists are asked for together: a signed-in listener sees the library
// one round trip sooner.
async function start(): Promise<void> {
  const playlists = site.playlists();
  playlists.catch(() => undefined);
  try {
    showLibrary((await site.session()).nickname, playlists);
  } catch {
    showSection(shown);
  }
}

const page = window as unknown as Partial<PageEntries>;
// The helper's code waits for a signed-in listener: the site pairs it with an account.
let unclaimed = false;
page.__mirnDesktopPair = async (origin: string, code: string, reused: boolean) => {
  if (!signedIn) {
    unclaimed = true;
    say('登录后连接本地音频');
    return 'pending';
  }
  const answer = await pairHelper(fetcher, origin, code, reused, say);
  if (answer === 'paired') say('本地音频已连接 · 音源授权已就绪');
  return answer;
};
const chrome = makeChrome({
  settings(state) {
    document.documentElement.dataset.connecting = String(Boolean(state.connecting));
    // The desktop asks for high contrast (the window says so as "reduceTransparency").
    document.documentElement.dataset.contrast = state.reduceTransparency === true ? 'more' : 'normal';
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
page.MirnRadioCacheControls = Object.freeze({
  focus: () => {
    settings.open();
    maintenance.focus();
  },
  receiveNative: (state: unknown) => maintenance.receiveCache(state),
});
page.MirnRadioNetworkDiagnostics = Object.freeze({
  receiveNative: (report: unknown) => maintenance.receiveNetwork(report),
});
page.MirnRadioPlayback = Object.freeze({
  save: () => {
    const song = player.current;
    if (song) localStorage.setItem(playbackKey, JSON.stringify({ song, position: player.position }));
    return true;
  },
});
page.TavrinClipboard = Object.freeze({
  context: () => chat.context(),
  receiveImage: (image: unknown) => void chat.receiveImage(image),
});
page.MirnRadioDownloads = Object.freeze({ receive: (jobs: unknown) => downloads.receive(jobs) });
page.MirnLocalAudio = Object.freeze({
  receive: (files: unknown) => {
    showSection('local');
    void localMusic.receive(files);
  },
});
// The window's transport acts on the page's own player when the track is its file, else on the
// helper's song.
onWindowEvent(window, 'mirn:local-transport', (given) => {
  const detail = (given ?? {}) as { action?: unknown; track?: unknown };
  if (typeof detail.action !== 'string') return;
  const track = typeof detail.track === 'string' ? detail.track : '';
  if (localPlayer.current !== '' && (track === '' || track === localPlayer.current))
    void localPlayer.transport(detail.action);
  else void player.transport(detail.action, track);
});
onWindowEvent(window, 'mirn:radio-navigate', (section) => {
  if (section === 'library' || section === 'downloads') showSection(section);
  else if (section === 'back') showSection(previous);
});

// The page's keys act on whatever plays: the page's own file when there is one, else the helper's
// song.
window.addEventListener('keydown', (event) => {
  const handled = handleKey(event, {
    toggle: () =>
      void (localPlayer.current !== '' ? localPlayer.transport('toggle') : player.transport('toggle', '')),
    seekBy: (seconds) => void (localPlayer.current !== '' ? localPlayer.seekBy(seconds) : player.seekBy(seconds)),
    focusSearch: () => {
      if (!signedIn) return;
      showSection('library');
      library.focusSearch();
    },
  });
  if (handled) event.preventDefault();
});

void start();
if (native.available) void outputs.start(window);
send('ready');
send('local-audio-ready');
