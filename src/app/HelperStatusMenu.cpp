// The status item's menu and the lyric line it shows.
#include "app/Helper.h"
#include "app/SiteEndpoints.h"

namespace mirn {

namespace {
constexpr std::size_t titleLimit = 44;
constexpr std::size_t errorLimit = 90;

// The first `limit` characters (code points) of UTF-8 `text`.
std::string prefixCharacters(const std::string& text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool startsCharacter = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (startsCharacter && count++ == limit)
            return text.substr(0, i);
    }
    return text;
}

MenuItem disabledLine(std::string title) {
    MenuItem item;
    item.title = std::move(title);
    return item;
}

MenuItem submenuHolder(std::string title, MenuModel submenu) {
    MenuItem item;
    item.title = std::move(title);
    item.enabled = true;
    item.submenu = std::move(submenu);
    return item;
}
} // namespace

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
    return m_services.defaults.boolean("menuLyricsEnabled").value_or(true);
}

void Helper::refreshMenu() {
    m_engine.refreshPlaybackKernel();
    m_menu = buildMenu();
    if (m_item)
        m_item->setMenu(m_menu);
    if (m_desktop)
        m_desktop->publishSettings(false);
}

MenuModel Helper::buildMenu() {
    MenuModel menu;
    menu.push_back(disabledLine(isDesktop() ? "Tavrin / CORE AUDIO" : "Brackel音频 / CORE AUDIO"));
    if (isDesktop())
        menu.push_back(entry("显示Tavrin", &Helper::openRecords));
    menu.push_back(connectionLine());
    std::string title = m_browserClock.track().empty() ? m_engine.title() : m_browserClock.title();
    if (!title.empty())
        menu.push_back(disabledLine(prefixCharacters(title, titleLimit)));
    auto lyricsToggle = entry("菜单栏歌词", &Helper::toggleMenuLyrics);
    lyricsToggle.state = menuLyricsEnabled() ? MenuItem::State::on : MenuItem::State::off;
    menu.push_back(std::move(lyricsToggle));
    if (!m_currentLyric.empty())
        menu.push_back(disabledLine(m_currentLyric));
    if (auto error = errorText(); !error.empty())
        menu.push_back(disabledLine(prefixCharacters(error, errorLimit)));
    if (!m_browserClock.track().empty())
        menu.push_back(disabledLine("仅同步歌词 · 不占用音频设备"));
    menu.push_back(MenuItem::separatorItem());
    menu.push_back(entry("停止并释放设备", &Helper::stop));
    if (!isDesktop())
        menu.push_back(
            entry("复制配对码", !m_code.empty() && !m_paired ? &Helper::copyCode : nullptr));
    menu.push_back(entry(isDesktop() ? "重新连接本地音频" : "重新配对", &Helper::reset));
    menu.push_back(entry(isDesktop() ? "显示电台" : "打开唱片页", &Helper::openRecords));
    menu.push_back(siteMenu());
    menu.push_back(MenuItem::separatorItem());
    menu.push_back(entry(isDesktop() ? "退出Tavrin" : "退出 Helper", &Helper::quit));
    return menu;
}

MenuItem Helper::connectionLine() {
    if (isDesktop())
        return disabledLine("应用内直连 · 歌词本地同步");
    if (m_paired)
        return disabledLine(m_browserClock.track().empty() ? "已连接 · 本地输出 / 歌词"
                                                           : "已连接 · 浏览器播放 · 仅同步歌词");
    if (m_code.empty())
        return disabledLine("配对码：正在连接…");
    return entry("配对码：" + m_code, &Helper::copyCode);
}

MenuItem Helper::siteMenu() {
    MenuModel sites;
    std::string current = origin().origin();
    for (const auto& site : endpoints::menuSites) {
        MenuItem item;
        item.title = site;
        item.enabled = true;
        item.represented = site;
        item.state = site == current ? MenuItem::State::on : MenuItem::State::off;
        item.action = [weak = weakSelf()](const MenuItem& chosen) {
            auto self = weak.lock();
            if (!self || !chosen.represented)
                return;
            if (const auto* text = std::get_if<std::string>(&*chosen.represented))
                self->selectSite(*text);
        };
        sites.push_back(std::move(item));
    }
    return submenuHolder("连接站点", std::move(sites));
}

std::string Helper::errorText() const {
    auto engineError = json::string(m_state, "error");
    if (engineError && !engineError->empty())
        return *engineError;
    return m_networkError;
}

void Helper::updateMenuLyrics() {
    if (!m_item)
        return;
    desktopLyrics().refresh();
    m_currentLyric.clear();
    auto status = json::string(m_state, "status").value_or("");
    if ((status == "playing" || status == "paused") && !m_engine.track().empty()) {
        double position = json::finiteNumber(m_state, "position").value_or(0);
        m_currentLyric = m_lyrics.frame(m_engine.track(), position, 0).current;
    }
    if (m_engine.track().empty())
        if (auto position = m_browserClock.read(uptimeSeconds()))
            m_currentLyric = m_lyrics.frame(m_browserClock.track(), *position, 0).current;
    if (menuLyricsEnabled() && !m_currentLyric.empty()) {
        m_lyricViewShown = true;
        m_lyricView.update(m_currentLyric);
        return;
    }
    m_lyricView.stopAnimation();
    if (m_lyricViewShown) {
        m_lyricViewShown = false;
        m_item->showIcon("hifispeaker", "Brackel音频 Helper");
    }
}

// The slot's picture changed: hand it to the tray, no more often than the shell can take.
void Helper::lyricViewChanged() {
    if (!m_lyricViewShown || !m_item || m_lyricImagePending)
        return;
    auto wait = std::chrono::milliseconds(250) -
                std::chrono::duration_cast<std::chrono::milliseconds>(uptime() - m_lastLyricImage);
    if (wait <= std::chrono::milliseconds(0)) {
        pushLyricImage();
        return;
    }
    m_lyricImagePending = true;
    m_services.mainQueue.postAfter(wait, [weak = weakSelf()] {
        if (auto self = weak.lock()) {
            self->m_lyricImagePending = false;
            self->pushLyricImage();
        }
    });
}

void Helper::pushLyricImage() {
    if (!m_lyricViewShown || !m_item)
        return;
    m_lastLyricImage = uptime();
    if (auto png = m_lyricView.renderPng(2))
        m_item->showImage(*png, "Brackel音频 Helper，" + m_currentLyric);
}

DesktopLyricFrame Helper::lyricFrame() const {
    const auto& track = m_engine.track();
    if (!track.empty()) {
        auto status = json::string(m_state, "status").value_or("");
        if (m_stateTrack != track || (status != "playing" && status != "paused"))
            return {};
        double elapsed = 0;
        bool held = json::boolean(m_state, "paused") == true ||
                    json::boolean(m_state, "buffering") == true ||
                    json::boolean(m_state, "seeking") == true;
        if (status == "playing" && !held)
            elapsed = std::clamp(Seconds(uptime() - m_stateSampled).count(), 0.0, 0.5);
        double duration = json::finiteNumber(m_state, "duration").value_or(0);
        double position = json::finiteNumber(m_state, "position").value_or(0) + elapsed;
        if (duration > 0 && position > duration)
            position = duration;
        return m_lyrics.frame(track, position, duration);
    }
    if (auto position = m_browserClock.read(uptimeSeconds()))
        return m_lyrics.frame(m_browserClock.track(), *position, m_browserClock.duration());
    return {};
}

bool Helper::playbackPaused() const {
    if (m_engine.track().empty())
        return !m_browserClock.moving();
    return json::boolean(m_state, "paused").value_or(true);
}

void Helper::copyCode() {
    if (m_services.copyText)
        m_services.copyText(m_code);
}

void Helper::openRecords() {
    if (isDesktop())
        return;
    auto records = Url::resolve("records.html", origin());
    if (records && m_services.openUrl)
        m_services.openUrl(records->text);
}

void Helper::toggleMenuLyrics() {
    m_services.defaults.set("menuLyricsEnabled", !menuLyricsEnabled());
    updateMenuLyrics();
    refreshMenu();
}

} // namespace mirn
