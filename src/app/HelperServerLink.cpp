// The helper's side of the link to the site: what the link's events do to playback, the menu and
// the window, and transport presses.
#include "app/Helper.h"
#include "platform/MainThread.h"

namespace mirn {

SiteLink::Owner Helper::siteLinkOwner() {
    return {.origin = [this] { return origin(); },
            .command =
                [this](const site::Command& command) {
                    routeCommand(command, PlaybackRouting::Road::site);
                },
            .registrationEnded =
                [this] {
                    refreshMenu();
                    m_desktop->connect();
                },
            .siteUnreachable = [this] { m_desktop->unavailable(); },
            .registrationCleared =
                [this](bool preserveBrowser) { registrationCleared(preserveBrowser); }};
}

void Helper::registerWithSite() {
    m_site.registerWithSite();
}

// Transport presses reach a player: the page's own in the desktop edition, the site's once the
// code is claimed in the helper edition.
bool Helper::canTransport() const {
    return m_edition.hasWindow || (m_site.paired() && m_site.registered());
}

void Helper::transport(const std::string& action) {
    MIRN_ASSERT_MAIN_THREAD();
    std::string track = m_playback.currentTrack();
    if (m_edition.hasWindow) {
        if (!track.empty())
            m_desktop->localTransport(action, track);
        return;
    }
    if (canTransport() && !track.empty())
        m_site.sendTransport(track, action);
}

void Helper::reset() {
    MIRN_ASSERT_MAIN_THREAD();
    m_site.revokeAndClear();
    m_site.registerWithSite();
}

void Helper::clearRegistration(bool preserveBrowser) {
    m_site.clear(preserveBrowser);
}

// The registration is gone: so is the playback that depended on it.
void Helper::registrationCleared(bool preserveBrowser) {
    m_playback.registrationLost(preserveBrowser);
    updateMenuLyrics();
}

} // namespace mirn
