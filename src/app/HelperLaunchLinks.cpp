// Which of the built-in sites the helper talks to.
#include "app/Helper.h"
#include "platform/MainThread.h"
#include "platform/Url.h"
#include "site/SiteEndpoints.h"

#include <algorithm>
#include <cctype>

namespace mirn {

namespace {
// Bounds the files queued before the window exists; files past the first 100 are dropped.
constexpr std::size_t pendingFileLimit = 100;

std::string lowercase(std::string text) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isOneOf(const std::array<std::string, 2>& origins, const std::string& candidate) {
    return std::find(origins.begin(), origins.end(), candidate) != origins.end();
}
} // namespace

std::optional<std::string> Helper::launchOrigin(const std::string& url) {
    auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos || lowercase(url.substr(0, schemeEnd)) != "brackel-audio")
        return std::nullopt;
    std::string rest = url.substr(schemeEnd + 3);
    if (rest.find('#') != std::string::npos)
        return std::nullopt;
    // When neither "/" nor "?" follows, the whole rest is the authority, and the missing query
    // then rejects the link.
    auto authorityEnd = rest.find_first_of("/?");
    std::string authority = rest.substr(0, authorityEnd);
    if (authority.find_first_of("@:") != std::string::npos || lowercase(authority) != "launch")
        return std::nullopt;
    std::string afterAuthority = authorityEnd == std::string::npos ? "" : rest.substr(authorityEnd);
    auto queryStart = afterAuthority.find('?');
    std::string path = afterAuthority.substr(0, queryStart);
    if ((!path.empty() && path != "/") || queryStart == std::string::npos)
        return std::nullopt;
    std::string query = afterAuthority.substr(queryStart + 1);
    auto equals = query.find('=');
    if (query.find('&') != std::string::npos || equals == std::string::npos ||
        query.substr(0, equals) != "site")
        return std::nullopt;
    // Decoding failure and an origin not on the allowed list both reject the link.
    auto site = percentDecoded(std::string_view(query).substr(equals + 1));
    if (!site || !isOneOf(endpoints::allowedOrigins, *site))
        return std::nullopt;
    return site;
}

void Helper::applicationOpenUrls(const std::vector<std::string>& urls) {
    MIRN_ASSERT_MAIN_THREAD();
    std::vector<std::filesystem::path> files;
    for (const auto& url : urls)
        if (url.rfind("file://", 0) == 0)
            if (auto path = percentDecoded(std::string_view(url).substr(7)))
                files.emplace_back(*path);
    // The helper edition has no window, so it ignores opened files.
    if (!files.empty() && m_edition.hasWindow) {
        if (m_windowMade) {
            m_desktop->openLocalFiles(files);
        } else {
            m_pendingAudioFiles.insert(m_pendingAudioFiles.end(), files.begin(), files.end());
            if (m_pendingAudioFiles.size() > pendingFileLimit)
                m_pendingAudioFiles.resize(pendingFileLimit);
        }
    }
    std::optional<std::string> requested;
    // The first valid launch link among the URLs wins.
    for (const auto& url : urls)
        if ((requested = launchOrigin(url)))
            break;
    if (!requested)
        return;
    // Before the status menu is attached, the site is stored for applicationDidFinishLaunching to
    // apply.
    if (!m_statusMenu.attached()) {
        m_pendingLaunchOrigin = requested;
        return;
    }
    if (*requested == origin().origin()) {
        showLaunchMenu();
        return;
    }
    // The user is asked only when switching would end a pairing or playback. Any answer but the
    // first button, or having no way to ask, keeps the current site.
    if (m_site.paired() || !m_playback.engine().track().empty()) {
        Alert question{"切换 Helper 连接站点？",
                       "网页请求连接到 " + *requested +
                           "。切换会停止当前播放并解除原配对；取消则保持当前连接。",
                       {"切换站点", "取消"}};
        if (!m_services.runAlert || m_services.runAlert(question) != 0)
            return;
    }
    // In the desktop edition selectSite does nothing, yet the menu is still shown.
    selectSite(*requested);
    showLaunchMenu();
}

void Helper::showLaunchMenu() {
    MIRN_ASSERT_MAIN_THREAD();
    m_services.mainQueue.post([weak = weakSelf()] {
        auto self = weak.lock();
        // The menu may have been detached between the post and this run.
        if (!self || !self->m_statusMenu.attached())
            return;
        self->refreshMenu();
        if (self->m_statusMenu.hostAvailable())
            self->m_statusMenu.openMenu();
        else
            self->m_statusMenu.openControls();
    });
}

Url Helper::origin() const {
    auto stored = m_services.defaults.string("siteOrigin");
    // A stored origin is used only if it is still allowed; otherwise the fallback origin is used.
    const std::string& chosen =
        stored && isOneOf(endpoints::allowedOrigins, *stored) ? *stored : endpoints::fallbackOrigin;
    return *Url::parse(chosen);
}

void Helper::selectSite(const std::string& site) {
    MIRN_ASSERT_MAIN_THREAD();
    // The window's own site chooser picks the desktop edition's site.
    if (m_edition.hasWindow)
        return;
    // The old registration is revoked and cleared before the origin changes, then registration
    // starts against the new one.
    m_site.revokeAndClear();
    m_services.defaults.set("siteOrigin", site);
    m_site.registerWithSite();
}

void Helper::selectDesktopSite(const std::string& site) {
    MIRN_ASSERT_MAIN_THREAD();
    // Origins outside the menu's sites are ignored silently.
    if (!isOneOf(endpoints::menuSites, site))
        return;
    m_site.revokeAndClear();
    m_services.defaults.set("siteOrigin", site);
    // Marks a site as chosen before registering; the desktop edition asks nothing of the site
    // until this happens.
    m_site.siteChosen();
    m_desktop->siteChanged();
    m_site.registerWithSite();
    refreshMenu();
}

} // namespace mirn
