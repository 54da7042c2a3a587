// Which of the built-in sites the helper talks to.
#include "app/Helper.h"
#include "app/SiteEndpoints.h"

#include <algorithm>

namespace mirn {

namespace {
bool isOneOf(const std::array<std::string, 2>& origins, const std::string& candidate) {
    return std::find(origins.begin(), origins.end(), candidate) != origins.end();
}
} // namespace

Url Helper::origin() const {
    auto stored = m_services.defaults.string("siteOrigin");
    const std::string& chosen =
        stored && isOneOf(endpoints::allowedOrigins, *stored) ? *stored : endpoints::fallbackOrigin;
    return *Url::parse(chosen);
}

void Helper::selectSite(const std::string& site) {
    if (isDesktop())
        return;
    if (!m_token.empty())
        sendRevoke();
    clearRegistration(false);
    m_services.defaults.set("siteOrigin", site);
    registerWithSite();
}

void Helper::selectDesktopSite(const std::string& site) {
    if (!isOneOf(endpoints::menuSites, site))
        return;
    if (!m_token.empty())
        sendRevoke();
    clearRegistration(false);
    m_services.defaults.set("siteOrigin", site);
    m_desktopSiteReady = true;
    if (m_desktop)
        m_desktop->siteChanged();
    registerWithSite();
    refreshMenu();
}

} // namespace mirn
