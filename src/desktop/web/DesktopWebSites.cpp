// Which site the page runs under: the chooser, the check before a switch, the availability
// marks of every menu that lists the sites, and what happens when the site stops answering.
#include "desktop/web/DesktopWeb.h"
#include "desktop/web/SiteProbe.h"

#include <algorithm>

namespace mirn {
namespace {

using namespace std::chrono_literals;

// A result older than this is checked again when a site menu opens.
constexpr double availabilityAgeSeconds = 30;
// These are indexes of the sheet's buttons. 0 is connect and 2 is offline use, which exists only
// at startup. Any other response, 1 included, means cancel or quit.
constexpr int connectButton = 0;
constexpr int offlineButton = 2;

std::string siteKind(const std::string& site) {
    return site.starts_with("https://ipv6.") ? "IPv6" : "普通";
}

} // namespace

// Checks for an exact string match against the listed sites, so a trailing slash or a different
// case does not match.
bool DesktopWeb::isSite(const std::string& site) {
    return std::find(sites().begin(), sites().end(), site) != sites().end();
}

// m_selectingSite blocks re-entry and stays set until the choice is cancelled or a probe ends. An
// empty reason gives the plain chooser; a non-empty one gives the unreachable-site wording with
// the reason as its detail.
void DesktopWeb::chooseSite(bool startup, const std::string& reason) {
    if (m_auxiliary || m_closing || m_selectingSite)
        return;
    m_selectingSite = true;
    publishSettings(false);
    show();
    SiteSheet sheet{
        .message = reason.empty() ? "选择连接站点" : "当前站点不可达，请重新选择",
        .informative =
            (reason.empty() ? "IPv6 网络可选 IPv6 站点，其他网络请选择普通站点。" : reason) +
            "\n切换站点将停止当前播放，并重新连接本地音频。",
        .buttons = {"连接", startup ? "退出" : "取消"},
    };
    // Offline use is added only at startup, which places it at index 2.
    if (startup)
        sheet.buttons.push_back("离线使用");
    auto current = std::find(sites().begin(), sites().end(), m_client->origin());
    // The current origin is preselected. When the origin is not among the sites, the first site is
    // preselected instead.
    sheet.selected = current == sites().end() ? 0 : std::size_t(current - sites().begin());
    // The chooser is registered before the checks start, so availabilityChecked repaints the open
    // sheet as each answer arrives.
    m_availabilityMenus |= unsigned(SiteMenu::chooser);
    startAvailabilityChecks();
    sheet.sites = chooserSites();
    m_siteSheetShown = true;
    m_window->showSiteSheet(sheet,
                            weakly([startup](DesktopWeb& self, int response, std::string site) {
                                self.endSiteChoice(response, site, startup);
                            }));
}

MenuModel DesktopWeb::chooserSites() const {
    MenuModel items;
    for (const auto& site : sites())
        items.push_back(
            MenuItem{.title = siteKind(site) + " · " + site, .enabled = true, .represented = site});
    paintSiteItems(items);
    return items;
}

// The chooser's bit is cleared on every response, so later answers stop repainting a sheet that is
// gone.
void DesktopWeb::endSiteChoice(int response, const std::string& site, bool startup) {
    if (m_closing)
        return;
    m_siteSheetShown = false;
    m_availabilityMenus &= ~unsigned(SiteMenu::chooser);
    // Connect leaves m_selectingSite set until probeEnded runs, so unavailable and another
    // chooseSite wait for the probe.
    if (response == connectButton) {
        probeSite(site, startup);
    } else if (response == offlineButton) {
        m_localStartup = true;
        m_selectingSite = false;
        open("netease.html");
    } else {
        m_selectingSite = false;
        publishSettings(false);
        if (startup)
            m_client->quit();
    }
}

// Probes the site in a session of its own with 8 s limits. The answer reaches probeEnded only
// while the shell is not closing.
void DesktopWeb::probeSite(const std::string& site, bool startup) {
    if (m_closing || !isSite(site))
        return;
    setStatus("正在检查站点连接…");
    m_probeSession = makeSession(siteprobe::configuration(8s, 8s));
    m_probe = m_probeSession->dataTask(
        siteprobe::request(site), weakly([site, startup](DesktopWeb& self, HttpResult result) {
            if (!self.m_closing)
                self.probeEnded(site, startup, siteprobe::answers(result, site));
        }));
}

// The result and its time are recorded just like an availability check, so a menu opened within 30
// s shows it without checking again.
void DesktopWeb::probeEnded(const std::string& site, bool startup, bool ok) {
    m_probe.reset();
    siteprobe::finishLater(m_services.mainQueue, std::move(m_probeSession));
    m_selectingSite = false;
    publishSettings(false);
    m_siteAvailability[site] = ok;
    m_siteCheckedAt[site] = uptimeInSeconds(m_services.clock.uptime());
    // At startup, once offline use has been chosen, a late probe only records its result and
    // neither switches the site nor reopens the chooser.
    if (startup && m_localStartup)
        return;
    if (ok) {
        m_client->selectSite(site);
        return;
    }
    setStatus("站点不可达");
    // On failure the chooser reopens with the failing site named. This works because
    // m_selectingSite was cleared above.
    chooseSite(startup, "无法连接 " + site + "，请检查网络、重试或选择另一个站点。");
}

// Marks the menu as open, starts any checks it needs, and paints the menu at once with what is
// already known.
void DesktopWeb::checkSiteAvailability(SiteMenu menu) {
    if (m_closing)
        return;
    m_availabilityMenus |= unsigned(menu);
    startAvailabilityChecks();
    paintSiteMenu(menu);
}

// A check per site, unless one is in flight or its result is fresh.
void DesktopWeb::startAvailabilityChecks() {
    double now = uptimeInSeconds(m_services.clock.uptime());
    for (const auto& site : sites()) {
        auto checked = m_siteCheckedAt.find(site);
        // For example, a site checked at uptime 100 s is skipped up to 130 s inclusive; at 130.5 s
        // a new check starts.
        if (m_availabilitySessions.contains(site) ||
            (checked != m_siteCheckedAt.end() && now - checked->second <= availabilityAgeSeconds))
            continue;
        std::shared_ptr<HttpSession> session = makeSession(siteprobe::configuration(6s, 8s));
        // The session stays in the map until its answer arrives. This blocks a second check and
        // makes paintSiteItems show the site as checking.
        m_availabilitySessions[site] = session;
        session->dataTask(siteprobe::request(site),
                          weakly([site](DesktopWeb& self, HttpResult result) {
                              if (!self.m_closing)
                                  self.availabilityChecked(site, siteprobe::answers(result, site));
                          }));
    }
}

// Records the answer and its time, releases the session later on the main queue, and repaints each
// menu whose bit is set.
void DesktopWeb::availabilityChecked(const std::string& site, bool ok) {
    auto session = m_availabilitySessions.find(site);
    if (session != m_availabilitySessions.end()) {
        siteprobe::finishLater(m_services.mainQueue, std::move(session->second));
        m_availabilitySessions.erase(session);
    }
    m_siteAvailability[site] = ok;
    m_siteCheckedAt[site] = uptimeInSeconds(m_services.clock.uptime());
    for (auto menu : {SiteMenu::window, SiteMenu::status, SiteMenu::chooser})
        if (m_availabilityMenus & unsigned(menu))
            paintSiteMenu(menu);
}

void DesktopWeb::paintSiteMenu(SiteMenu menu) {
    switch (menu) {
    case SiteMenu::window: {
        // A one-item model carrying the current-site tag lets paintSiteItems compute the mark for
        // the client's origin.
        MenuModel current{MenuItem{.tag = currentSiteTag}};
        paintSiteItems(current);
        m_window->setMenuMark(currentSiteTag, current[0]);
        break;
    }
    case SiteMenu::status:
        m_client->siteMarksChanged();
        break;
    case SiteMenu::chooser:
        if (m_siteSheetShown)
            m_window->updateSiteSheet(chooserSites());
        break;
    }
}

// The site comes from the client's origin for the current-site item, or else from the item's
// represented string. Items that name no listed site keep their look.
void DesktopWeb::paintSiteItems(MenuModel& items) const {
    for (auto& item : items) {
        auto* represented =
            item.represented ? std::get_if<std::string>(&*item.represented) : nullptr;
        std::string site = item.tag == currentSiteTag ? m_client->origin()
                           : represented              ? *represented
                                                      : std::string();
        if (!isSite(site))
            continue;
        auto known = m_siteAvailability.find(site);
        // A site shows as checking while a check runs or before any result exists, even if an
        // older result is stored.
        bool checking = m_availabilitySessions.contains(site) || known == m_siteAvailability.end();
        item.mark = checking        ? MenuItem::Mark::checking
                    : known->second ? MenuItem::Mark::available
                                    : MenuItem::Mark::unavailable;
        item.markLabel = checking ? "正在检测" : known->second ? "可用" : "不可用";
        item.tooltip = item.markLabel + " · " + site;
        // Only the site-list items get a new title with kind, mark and site. The current-site item
        // keeps its title and gets only the mark and tooltip.
        if (item.tag != currentSiteTag)
            item.title = siteKind(site) + " · " + item.markLabel + " · " + site;
    }
}

// The window's menu: the status line and the current site's kind, then the site's mark.
void DesktopWeb::menuWillOpen() {
    // Repaints the status line first, then registers the window menu and paints its current-site
    // mark.
    setStatus(m_status);
    checkSiteAvailability(SiteMenu::window);
}

// The status menu paints its site items itself as it is built; here the checks start.
void DesktopWeb::siteMenuWillOpen() {
    // The status menu is registered only in the main window; repainting it goes through
    // siteMarksChanged when answers arrive.
    if (m_closing || m_auxiliary)
        return;
    m_availabilityMenus |= unsigned(SiteMenu::status);
    startAvailabilityChecks();
}

// Prompts at most once per loaded page, because navigationFinished clears m_promptedUnavailable.
// The chooser is posted to the main queue instead of being shown inside the failing callback.
void DesktopWeb::unavailable() {
    if (m_auxiliary || m_closing || m_selectingSite || m_promptedUnavailable)
        return;
    m_promptedUnavailable = true;
    setStatus("当前站点不可达");
    m_services.mainQueue.post(weakly([](DesktopWeb& self) {
        self.chooseSite(false, "无法打开当前站点，请重试或选择另一个站点。");
    }));
}

// The end of the site flow with the shell: the probe and every check stop, the chooser goes.
void DesktopWeb::endSiteFlow() {
    // Cancels the probe task and invalidates the probe session and every availability session. Any
    // sheet still shown is then ended with response 1, the cancel or quit index.
    if (m_probe)
        m_probe->cancel();
    m_probe.reset();
    if (m_probeSession)
        m_probeSession->invalidateAndCancel();
    for (auto& [site, session] : m_availabilitySessions)
        session->invalidateAndCancel();
    if (m_siteSheetShown) {
        m_siteSheetShown = false;
        m_window->endSiteSheet(1);
    }
}

} // namespace mirn
