#pragma once

// The scripts the native side runs in the client page. Each calls an optional page function or
// dispatches a page event; a page without the function ignores the call.
namespace mirn::pagescripts {

inline constexpr const char* pair = "return await window.__mirnDesktopPair?.(origin, code, reused)";
inline constexpr const char* chromeReceive = "window.MirnRadioChrome?.receive(state)";
inline constexpr const char* openSettings = "window.MirnRadioChrome?.openSettings()";
inline constexpr const char* openAbout = "window.MirnRadioChrome?.openAbout()";
inline constexpr const char* updatesReceive = "window.MirnRadioUpdates?.receive(state)";
inline constexpr const char* updatesTick = "window.MirnRadioUpdates?.tick()";
inline constexpr const char* downloadsReceive = "window.MirnRadioDownloads?.receive(jobs)";
inline constexpr const char* localAudioReceive = "window.MirnLocalAudio?.receive(files)";
inline constexpr const char* navigateEvent =
    "window.dispatchEvent(new CustomEvent('mirn:radio-navigate',{detail:section}))";
inline constexpr const char* localTransportEvent =
    "window.dispatchEvent(new CustomEvent('mirn:local-transport',{detail:{action,track}}))";
inline constexpr const char* savePlayback = "return window.MirnRadioPlayback?.save(true)";
inline constexpr const char* audioDevicesEvent =
    "window.dispatchEvent(new Event('mirn:audio-devices'))";
inline constexpr const char* cacheFocus = "window.MirnRadioCacheControls?.focus()";
inline constexpr const char* cacheReceive = "window.MirnRadioCacheControls?.receiveNative(state)";
inline constexpr const char* networkReceive =
    "window.MirnRadioNetworkDiagnostics?.receiveNative(report)";
inline constexpr const char* clipboardContext = "return window.TavrinClipboard?.context()";
inline constexpr const char* clipboardReceive = "window.TavrinClipboard?.receiveImage(image)";

// Reports the page's paper colour to "mirnDesktopTheme" whenever it may have changed: the body's
// "--paper" property, else the "theme-color" meta element, else the body's background, resolved
// to rgb() through a hidden span. At most one report per animation frame, and only when the
// colour differs from the last one sent.
inline constexpr const char* theme = R"JS((() => {
  const handler = window.webkit?.messageHandlers?.mirnDesktopTheme;
  if (!handler || !document.body) return;
  const probe = document.createElement('span');
  probe.style.display = 'none';
  document.body.appendChild(probe);
  let last = '';
  let scheduled = false;
  const update = () => {
    scheduled = false;
    const style = getComputedStyle(document.body);
    let source = style.getPropertyValue('--paper').trim();
    if (!source) source = document.querySelector('meta[name="theme-color"]')?.content ?? '';
    if (!source) source = style.backgroundColor;
    probe.style.color = '';
    probe.style.color = source;
    const numbers = (getComputedStyle(probe).color.match(/[\d.]+/g) || []).map(Number);
    if (numbers.length < 3) return;
    const rgb = numbers.slice(0, 3);
    const text = rgb.join(',');
    if (text === last) return;
    last = text;
    handler.postMessage(rgb);
  };
  const schedule = () => {
    if (scheduled) return;
    scheduled = true;
    requestAnimationFrame(update);
  };
  const observer = new MutationObserver(schedule);
  observer.observe(document.documentElement, {attributes: true,
    attributeFilter: ['class', 'style', 'data-theme', 'data-mirn-theme']});
  observer.observe(document.body, {attributes: true, attributeFilter: ['class', 'style', 'data-theme']});
  if (document.head) observer.observe(document.head, {childList: true, subtree: true,
    attributes: true, attributeFilter: ['content']});
  matchMedia('(prefers-color-scheme: dark)').addEventListener('change', schedule);
  update();
})();)JS";

} // namespace mirn::pagescripts
