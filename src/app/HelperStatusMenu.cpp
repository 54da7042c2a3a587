// What the status item's menu holds and does, and the lyric line it shows.
#include "app/Helper.h"
#include "platform/MainThread.h"
#include "platform/UnicodeText.h"
#include "site/SiteEndpoints.h"

#include <algorithm>

namespace mirn {

namespace {
// Characters of the song title kept on its menu line, cut by unicode::prefixCharacters; errorLimit
// does the same for error text.
constexpr std::size_t titleLimit = 44;
constexpr std::size_t errorLimit = 90;
// Said under the floating lyrics item on a Wayland desktop that offers no layer surfaces to a
// program without XWayland: the panel shows, but other windows can cover it.
constexpr const char* panelNotAboveLine = "悬浮歌词无法置顶：此桌面既无图层界面也无 XWayland";
constexpr const char* noSoundServerLine = "未连接声音服务器 · 正在等待它启动";

// An item with a title and no action.
MenuItem disabledLine(std::string title) {
    MenuItem item;
    item.title = std::move(title);
    return item;
}

// Returns the item with its check state set from `on`.
MenuItem checked(MenuItem item, bool on) {
    item.state = on ? MenuItem::State::on : MenuItem::State::off;
    return item;
}

// Enabled, so that its submenu can be opened.
MenuItem submenuHolder(std::string title, MenuModel submenu) {
    MenuItem item;
    item.title = std::move(title);
    item.enabled = true;
    item.submenu = std::move(submenu);
    return item;
}
} // namespace

// A line is shown only for a finite, positive outputRate. The rate is truncated, so 44100.9 shows
// as 44100. The exclusive flag counts only when it is exactly true; missing and false read alike.
std::optional<std::string> Helper::rateLine(const Json& state) {
    auto rate = json::finiteNumber(state, "outputRate");
    if (!rate || *rate <= 0)
        return std::nullopt;
    return "实际输出 " + std::to_string(static_cast<long long>(*rate)) + " Hz · " +
           (json::boolean(state, "exclusive") == true ? "独占已确认" : "尚未独占");
}

// A null action leaves the item with no action and not enabled, which is how buildMenu greys out
// copying the code. The action holds a weak reference, so a click after the helper is gone is
// ignored.
MenuItem Helper::entry(std::string title, void (Helper::*action)()) {
    MenuItem item;
    item.title = std::move(title);
    if (action) {
        item.enabled = true;
        item.action = [weak = weakSelf(), action](const MenuItem&) {
            if (auto self = weak.lock())
                ((*self).*action)();
        };
    }
    return item;
}

bool Helper::menuLyricsEnabled() const {
    // Menu lyrics count as on until the setting has been saved.
    return m_services.defaults.boolean("menuLyricsEnabled").value_or(true);
}

void Helper::refreshMenu() {
    MIRN_ASSERT_MAIN_THREAD();
    // The engine's kernel is refreshed before the menu is built, so the empty-library check below
    // sees its current state. Settings are published, so the page matches the menu.
    m_playback.engine().refreshPlaybackKernel();
    m_statusMenu.setMenu(buildMenu());
    m_desktop->publishSettings(false);
}

MenuModel Helper::buildMenu() {
    MenuModel menu;
    menu.push_back(disabledLine(m_edition.menuHeader));
    if (m_edition.hasWindow)
        menu.push_back(entry("显示Tavrin", &Helper::openRecords));
    // With an empty engine library, the install and instruction entries are offered.
    if (m_playback.engine().library().empty()) {
        menu.push_back(entry("安装 mpv 播放内核…", &Helper::installMpv));
        menu.push_back(entry("Homebrew 安装说明", &Helper::openBrew));
    }
    menu.push_back(connectionLine());
    // The browser clock's title is used while it has a track, and the engine's otherwise. An empty
    // title adds no line.
    std::string title = m_playback.browserClock().track().empty()
                            ? m_playback.engine().title()
                            : m_playback.browserClock().title();
    if (!title.empty())
        menu.push_back(disabledLine(unicode::prefixCharacters(title, titleLimit)));
    menu.push_back(checked(entry("菜单栏歌词", &Helper::toggleMenuLyrics), menuLyricsEnabled()));
    menu.push_back(
        checked(entry("悬浮歌词", &Helper::toggleFloatingLyrics), desktopLyrics().enabled()));
    if (!desktopLyrics().panel().keptAbove())
        menu.push_back(disabledLine(panelNotAboveLine));
    menu.push_back(submenuHolder("悬浮歌词设置", floatingLyricsMenu()));
    if (!m_statusMenu.line().empty())
        menu.push_back(disabledLine(m_statusMenu.line()));
    if (auto error = errorText(); !error.empty())
        menu.push_back(disabledLine(unicode::prefixCharacters(error, errorLimit)));
    if (!m_playback.browserClock().track().empty())
        menu.push_back(disabledLine("仅同步歌词 · 不占用音频设备"));
    if (!AudioDevice::serverAvailable())
        menu.push_back(disabledLine(noSoundServerLine));
    menu.push_back(submenuHolder("输出设备", outputDeviceMenu()));
    if (auto line = rateLine(m_playback.state()))
        menu.push_back(disabledLine(*line));
    menu.push_back(MenuItem::separatorItem());
    menu.push_back(entry("停止并释放设备", &Helper::stop));
    // Copying the code is offered only in the edition without a window. It is disabled while the
    // code is empty or once paired.
    if (!m_edition.hasWindow)
        menu.push_back(
            entry("复制配对码", !code().empty() && !paired() ? &Helper::copyCode : nullptr));
    menu.push_back(entry(m_edition.repairTitle, &Helper::reset));
    menu.push_back(entry(m_edition.openTitle, &Helper::openRecords));
    menu.push_back(submenuHolder("缓存与维护", maintenanceMenu()));
    menu.push_back(siteMenu());
    menu.push_back(MenuItem::separatorItem());
    menu.push_back(entry(m_edition.quitTitle, &Helper::quit));
    return menu;
}

// The click does nothing unless the helper still exists and the chosen item's represented value
// holds the same Value type this entry was made with.
template <typename Value, typename Action>
MenuItem Helper::valueEntry(std::string title, Value value, Action action) {
    MenuItem item;
    item.title = std::move(title);
    item.enabled = true;
    item.represented = std::move(value);
    item.action = [weak = weakSelf(), action](const MenuItem& chosen) {
        auto self = weak.lock();
        if (!self || !chosen.represented)
            return;
        if (const auto* represented = std::get_if<Value>(&*chosen.represented))
            ((*self).*action)(*represented);
    };
    return item;
}

MenuModel Helper::floatingLyricsMenu() {
    auto& panel = desktopLyrics();
    auto current = panel.lineMode();
    MenuModel lines;
    // Modes travel as int64 because that is the type selectFloatingLines takes, and it casts them
    // back.
    for (const auto& [title, mode] : DesktopLyricsController::lineModes)
        lines.push_back(checked(
            valueEntry(title, static_cast<std::int64_t>(mode), &Helper::selectFloatingLines),
            mode == current));
    MenuModel fonts;
    // The list of sizes is fixed, so a size set another way, such as through applyDesktopSetting,
    // shows no check mark.
    for (int size : {22, 26, 30, 36, 42})
        fonts.push_back(checked(valueEntry(std::to_string(size) + " pt", std::int64_t{size},
                                           &Helper::selectFloatingFont),
                                panel.fontSize() == size));
    return {checked(entry("锁定 / 鼠标穿透", &Helper::toggleFloatingLock), panel.locked()),
            submenuHolder("显示行数", std::move(lines)), submenuHolder("字号", std::move(fonts)),
            entry("恢复底部居中位置", &Helper::resetFloatingPosition)};
}

MenuModel Helper::outputDeviceMenu() {
    MenuModel devices;
    auto selected = AudioDevice::selected();
    // With no selected device, no item is checked.
    for (const auto& device : AudioDevice::all())
        devices.push_back(checked(valueEntry(device.name, device.uid, &Helper::selectDevice),
                                  selected && selected->uid == device.uid));
    return devices;
}

MenuModel Helper::maintenanceMenu() {
    MenuModel items;
    if (m_edition.hasWindow)
        items.push_back(entry("清理应用封面与资源缓存…", &Helper::clearDesktopCache));
    items.push_back(disabledLine("音频缓存：仅内存 · 前向 32 / 回看 8 MiB"));
    items.push_back(entry("停止播放并释放音频缓存…", &Helper::clearAudioCache));
    items.push_back(entry("检查并清理 mpv 安装缓存及旧版本…", &Helper::cleanMpv));
    if (auto note = m_desktop->sandboxNote())
        items.push_back(disabledLine(*note));
    return items;
}

// The edition with a window gets a fixed line. Otherwise the line shows the paired state, then a
// waiting line while there is no code, then the code itself as an entry that copies it.
MenuItem Helper::connectionLine() {
    if (m_edition.hasWindow)
        return disabledLine("应用内直连 · 歌词本地同步");
    if (paired())
        return disabledLine(m_playback.browserClock().track().empty()
                                ? "已连接 · 本地输出 / 歌词"
                                : "已连接 · 浏览器播放 · 仅同步歌词");
    if (code().empty())
        return disabledLine("配对码：正在连接…");
    return entry("配对码：" + code(), &Helper::copyCode);
}

MenuItem Helper::siteMenu() {
    MenuModel sites;
    std::string current = origin().origin();
    for (const auto& site : endpoints::menuSites)
        sites.push_back(checked(valueEntry(site, site, &Helper::selectSite), site == current));
    // The desktop may change the site items before they are wrapped in the submenu.
    m_desktop->paintSiteItems(sites);
    return submenuHolder("连接站点", std::move(sites));
}

void Helper::menuWillOpen() {
    m_desktop->siteMenuWillOpen();
    // The menu is rebuilt as it opens, so it reflects state at that moment.
    refreshMenu();
}

std::string Helper::errorText() const {
    // The engine's error takes precedence over the network error; an empty engine error counts as
    // none.
    auto engineError = json::string(m_playback.state(), "error");
    if (engineError && !engineError->empty())
        return *engineError;
    return networkError();
}

void Helper::updateMenuLyrics() {
    MIRN_ASSERT_MAIN_THREAD();
    desktopLyrics().refresh();
    std::string line;
    auto status = json::string(m_playback.state(), "status").value_or("");
    // The engine gives the line only while its status is playing or paused and it has a track.
    if ((status == "playing" || status == "paused") && !m_playback.engine().track().empty()) {
        double position = json::finiteNumber(m_playback.state(), "position").value_or(0);
        line = m_playback.lyrics().frame(m_playback.engine().track(), position, 0).current;
    }
    // With the engine idle, a readable browser clock position gives the line; otherwise the line
    // stays empty.
    if (m_playback.engine().track().empty())
        if (auto position = m_playback.browserClock().read(uptimeSeconds()))
            line =
                m_playback.lyrics().frame(m_playback.browserClock().track(), *position, 0).current;
    // Compared before showLine replaces the stored line.
    bool changed = line != m_statusMenu.line();
    m_statusMenu.showLine(std::move(line), menuLyricsEnabled());
    // The control window shows the menu as it stands, the line and the song's title included; a
    // tray menu is made afresh as it opens instead.
    if (changed && m_statusMenu.controlsOpen())
        refreshMenu();
}

DesktopLyricFrame Helper::lyricFrame() const {
    const auto& track = m_playback.engine().track();
    if (!track.empty()) {
        auto status = json::string(m_playback.state(), "status").value_or("");
        // The snapshot must be of the same track and in playing or paused status. Otherwise the
        // frame is empty, so a snapshot left over from an earlier track shows no lyric.
        if (m_playback.stateTrack() != track || (status != "playing" && status != "paused"))
            return {};
        double elapsed = 0;
        bool held = json::boolean(m_playback.state(), "paused") == true ||
                    json::boolean(m_playback.state(), "buffering") == true ||
                    json::boolean(m_playback.state(), "seeking") == true;
        // While playing and not held, the position moves on by the time since the snapshot,
        // clamped to 0 to 0.5 s. For a snapshot at 10.0 s taken 0.3 s ago this gives 10.3; taken 2
        // s ago it gives 10.5.
        if (status == "playing" && !held)
            elapsed = std::clamp(Seconds(uptime() - m_playback.stateSampled()).count(), 0.0, 0.5);
        double duration = json::finiteNumber(m_playback.state(), "duration").value_or(0);
        double position = json::finiteNumber(m_playback.state(), "position").value_or(0) + elapsed;
        // Held to a known duration: 179.8 plus 0.5 with a duration of 180 gives 180.
        if (duration > 0 && position > duration)
            position = duration;
        return m_playback.lyrics().frame(track, position, duration);
    }
    if (auto position = m_playback.browserClock().read(uptimeSeconds()))
        return m_playback.lyrics().frame(m_playback.browserClock().track(), *position,
                                         m_playback.browserClock().duration());
    return {};
}

// Follows the browser clock while the engine is idle. For the engine, a missing paused flag counts
// as paused.
bool Helper::playbackPaused() const {
    if (m_playback.engine().track().empty())
        return !m_playback.browserClock().moving();
    return json::boolean(m_playback.state(), "paused").value_or(true);
}

void Helper::copyCode() {
    if (m_services.copyText)
        m_services.copyText(code());
}

void Helper::openRecords() {
    // Once the window exists it is shown. Otherwise the records page is resolved against the
    // origin and opened; a failed resolve or no openUrl does nothing.
    if (m_windowMade)
        return m_desktop->showWindow();
    auto records = Url::resolve("records.html", origin());
    if (records && m_services.openUrl)
        m_services.openUrl(records->text);
}

void Helper::selectDevice(const std::string& uid) {
    // The engine is stopped before the new device id is saved.
    m_playback.engine().stop();
    m_services.defaults.set("deviceUID", uid);
    refreshMenu();
}

void Helper::toggleFloatingLyrics() {
    desktopLyrics().setEnabled(!desktopLyrics().enabled());
    desktopLyrics().refresh();
    refreshMenu();
}

void Helper::toggleFloatingLock() {
    auto& panel = desktopLyrics();
    panel.setLocked(!panel.locked());
    // Hover is cleared before the redraw, so the panel is not drawn with the hover state it had
    // before the toggle.
    panel.view().setHovered(false);
    panel.redrawPanel();
    panel.refresh();
    refreshMenu();
}

void Helper::selectFloatingLines(std::int64_t mode) {
    desktopLyrics().selectLineMode(static_cast<LyricLineMode>(mode));
    refreshMenu();
}

void Helper::selectFloatingFont(std::int64_t size) {
    desktopLyrics().setFontSize(static_cast<double>(size));
    refreshMenu();
}

void Helper::resetFloatingPosition() {
    // No menu rebuild here: nothing in the menu shows the position.
    desktopLyrics().resetPosition(true);
}

void Helper::clearDesktopCache() {
    m_desktop->clearApplicationCache();
}

void Helper::openBrew() {
    if (m_services.openUrl)
        m_services.openUrl("https://docs.brew.sh/Homebrew-on-Linux");
}

bool Helper::confirm(const Alert& alert) {
    // Only the first button, index 0, confirms. Without an alert runner nothing is confirmed, so
    // the guarded action never runs.
    return m_services.runAlert && m_services.runAlert(alert) == 0;
}

void Helper::installMpv() {
    if (confirm({"安装 mpv 播放内核？",
                 "将打开终端，通过 Homebrew 运行 brew install mpv。安装会联网下载 mpv "
                 "及其依赖，请在终端查看进度。\n\n"
                 "未安装 Homebrew 时只打开官方安装页面，不自动安装 "
                 "Homebrew，也不请求管理员密码。完成后 Helper 会重新检测内核，无需重启。",
                 {"打开终端安装", "取消"}}))
        openMaintenanceScript("InstallMpv");
}

void Helper::clearAudioCache() {
    if (confirm({"停止播放并释放音频缓存？",
                 "将关闭当前播放内核，释放其音频缓冲及独占设备。Helper "
                 "不保存歌曲磁盘缓存；此操作不删除歌曲或配对信息。重新播放时需要重新请求当前歌曲。",
                 {"停止并释放", "取消"}}))
        stop();
}

void Helper::cleanMpv() {
    if (!confirm(
            {"检查 mpv 安装残留？",
             "将停止播放并释放设备，然后打开终端预览 mpv "
             "及其已安装依赖的下载缓存和可清理旧版本。预览后还需在终端输入 CLEAN 才会清理。\n\n"
             "不卸载当前版本，不运行全局 autoremove，也不删除视频库、歌曲或个人 mpv 配置。Homebrew "
             "可能同时整理无引用的安装下载缓存。已删安装缓存需联网重新下载，旧版本不能直接恢复。",
             {"停止播放并预览", "取消"}}))
        return;
    // Playback stops before the terminal opens, as the dialog says.
    stop();
    openMaintenanceScript("CleanupMpv");
}

void Helper::openMaintenanceScript(const std::string& name) {
    MIRN_ASSERT_MAIN_THREAD();
    // A missing resource lookup and a missing script are reported the same way.
    auto script = m_services.resource ? m_services.resource(name, "command") : std::nullopt;
    if (!script) {
        installerError("维护脚本缺失，请重新下载完整 Helper 应用。");
        return;
    }
    // With no terminal opener, a fixed failure text is reported.
    auto failure = m_services.openInTerminal ? m_services.openInTerminal(*script)
                                             : std::optional<std::string>("没有终端。");
    if (failure)
        installerError("无法打开终端：" + *failure);
}

void Helper::installerError(const std::string& message) {
    if (m_services.runAlert)
        m_services.runAlert({"维护操作未开始", message, {"好"}});
}

Json Helper::desktopSettings() {
    MIRN_ASSERT_MAIN_THREAD();
    auto& panel = desktopLyrics();
    return Json{{"lyrics", panel.enabled()}, {"lock", panel.locked()},
                {"lines", panel.lines()},    {"translation", panel.translation()},
                {"size", panel.fontSize()},  {"menuLyrics", menuLyricsEnabled()}};
}

// Unknown commands return without a rebuild. lock and menu-lyrics hand off to toggles that rebuild
// the menu themselves.
void Helper::applyDesktopSetting(const std::string& command) {
    MIRN_ASSERT_MAIN_THREAD();
    auto& panel = desktopLyrics();
    if (command == "lyrics") {
        panel.setEnabled(!panel.enabled());
        panel.refresh();
    } else if (command == "lock") {
        return toggleFloatingLock();
    } else if (command == "menu-lyrics") {
        return toggleMenuLyrics();
    } else if (command == "single" || command == "double" || command == "triple") {
        panel.selectLineMode(command == "single"   ? LyricLineMode::one
                             : command == "double" ? LyricLineMode::two
                                                   : LyricLineMode::three);
    } else if (command == "bilingual") {
        panel.selectLineMode(LyricLineMode::bilingual);
    } else if (command == "small" || command == "medium" || command == "large") {
        // medium is a fixed 30, while small and large are the controller's own limits.
        panel.setFontSize(command == "small"    ? DesktopLyricsController::minimumFontSize
                          : command == "medium" ? 30
                                                : DesktopLyricsController::maximumFontSize);
    } else if (command == "reset-lyrics") {
        panel.resetPosition(true);
    } else if (command == "repair") {
        // repair runs the same revoke and re-register as the menu's repair entry.
        reset();
    } else {
        return;
    }
    refreshMenu();
}

void Helper::toggleMenuLyrics() {
    // The flag is flipped first, then the line is redone so showLine gets the new setting, then
    // the menu is rebuilt for the check mark.
    m_services.defaults.set("menuLyricsEnabled", !menuLyricsEnabled());
    updateMenuLyrics();
    refreshMenu();
}

} // namespace mirn
