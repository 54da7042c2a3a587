// What the web view may load, what leaves it for the browser, and how the shell follows loads,
// dialogs and permissions.
#include "desktop/web/DesktopWeb.h"
#include "desktop/web/StartupTrace.h"
#include "platform/Url.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace mirn {
namespace {

// The address a srcdoc frame reports. Such frames pass navigation and response checks without the
// trust test.
constexpr const char* srcdoc = "about:srcdoc";

// Returns the text after the last slash, or the whole path when there is no slash;
// "/a/netease.html" gives "netease.html".
std::string lastPathComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isWebScheme(const Url& url) {
    return url.scheme == "http" || url.scheme == "https";
}

// A missing port counts as 443, so in matchesSiteOrigin a site origin with no port compares equal
// to an explicit 443.
int portOrDefault(std::optional<int> port) {
    return port.value_or(443);
}

} // namespace

// Accepts only https text whose host and port equal those of the client's origin and which carries
// no user or password. The prefix check rejects other schemes and a missing URL before any
// parsing.
bool DesktopWeb::trusted(const std::optional<std::string>& text) const {
    if (!text || !text->starts_with("https:"))
        return false;
    auto url = Url::parse(*text);
    auto origin = Url::parse(m_client->origin());
    return url && origin && url->scheme == "https" && url->host == origin->host &&
           url->port == origin->port && url->user.empty() && url->password.empty();
}

// A client page is a trusted URL whose path is exactly /netease.html.
bool DesktopWeb::isClientPage(const std::optional<std::string>& text) const {
    if (!trusted(text))
        return false;
    auto url = Url::parse(*text);
    return url && url->path == "/netease.html";
}

// The order matters. Srcdoc subframes are allowed, explicit subframes and loads with no URL are
// cancelled, a pending local load is let through once, and trusted URLs get the finer decision.
// Everything else goes to cancelNavigation, which may hand the URL to the browser.
NavigationPolicy DesktopWeb::decideNavigation(const NavigationAction& action) {
    // Unknown-frame targets count as subframes only for the srcdoc test. Below, only explicit
    // subframes are cancelled outright, so an unknown frame with a trusted URL still reaches the
    // trust checks.
    bool subframe = action.target == NavigationTarget::subframe ||
                    action.target == NavigationTarget::unknownFrame;
    if (subframe && action.url == srcdoc)
        return NavigationPolicy::allow;
    if (action.target == NavigationTarget::subframe || !action.url)
        return cancelNavigation(action);
    // A pending local load, or about:blank while one is pending, is allowed once and then cleared.
    // A later load of the same URL therefore goes through the checks again.
    if (m_localNavigation && (*action.url == *m_localNavigation || *action.url == "about:blank")) {
        m_localNavigation.reset();
        return NavigationPolicy::allow;
    }
    if (trusted(action.url))
        return decideTrustedNavigation(*action.url, action.linkActivated);
    return cancelNavigation(action);
}

// Precondition: text has passed trusted(), so the parse succeeded and url is dereferenced without
// a check.
NavigationPolicy DesktopWeb::decideTrustedNavigation(const std::string& text, bool linkActivated) {
    auto url = Url::parse(text);
    const auto& pages = clientPages();
    // A trusted URL whose last path component names a client page is opened through openLocal, and
    // the view's own load is cancelled.
    if (std::find(pages.begin(), pages.end(), lastPathComponent(url->path)) != pages.end()) {
        openLocal(text);
        return NavigationPolicy::cancel;
    }
    if (url->path == "/netease-downloads.html") {
        downloadPage();
        return NavigationPolicy::cancel;
    }
    // Other non-API pages of the site never load in the view. A clicked link opens them in the
    // browser, and any other load of them is dropped.
    if (!url->path.starts_with("/api/")) {
        if (linkActivated)
            m_services.openUrl(text);
        return NavigationPolicy::cancel;
    }
    // API paths are cancelled. Because the text is trusted, cancelNavigation opens nothing for
    // them.
    return cancelNavigation({text, linkActivated, NavigationTarget::mainFrame});
}

NavigationPolicy DesktopWeb::cancelNavigation(const NavigationAction& action) {
    bool topLevel = action.target != NavigationTarget::subframe;
    if (action.url && !trusted(action.url) && action.linkActivated && topLevel) {
        auto url = Url::parse(*action.url);
        if (url && isWebScheme(*url))
            m_services.openUrl(*action.url);
    }
    return NavigationPolicy::cancel;
}

// Srcdoc subframe responses load, and every untrusted response is cancelled. The rest either load,
// download, or prompt for a new site.
NavigationPolicy DesktopWeb::decideResponse(const NavigationResponse& response) {
    if (!response.mainFrame && response.url == srcdoc)
        return NavigationPolicy::allow;
    if (!trusted(response.url))
        return NavigationPolicy::cancel;
    auto url = Url::parse(response.url);
    // Only HTML error responses in the main window's main frame prompt a site choice. For example,
    // a 404 on /netease.html calls unavailable, while a 404 on an API path falls through to the
    // MIME and attachment test.
    if (!m_auxiliary && response.mainFrame && url->path.ends_with(".html") && response.httpStatus &&
        *response.httpStatus >= 400) {
        unavailable();
        return NavigationPolicy::cancel;
    }
    // The header is lowercased so that "Attachment" or "ATTACHMENT" also match.
    std::string disposition = response.contentDisposition;
    std::transform(disposition.begin(), disposition.end(), disposition.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A response counts as an attachment only when an HTTP status is present. A displayable
    // response that is not an attachment loads; anything else becomes a download.
    bool attachment = response.httpStatus && disposition.find("attachment") != std::string::npos;
    return response.canShowMimeType && !attachment ? NavigationPolicy::allow
                                                   : NavigationPolicy::download;
}

// A request for a client page in a new window opens netease.html in this window instead. Other
// clicked http or https links go to the browser, and everything else is dropped.
void DesktopWeb::requestNewWindow(const NavigationAction& action) {
    if (trusted(action.url)) {
        auto url = Url::parse(*action.url);
        const auto& pages = clientPages();
        if (url &&
            std::find(pages.begin(), pages.end(), lastPathComponent(url->path)) != pages.end()) {
            open("netease.html");
            return;
        }
    }
    if (!action.linkActivated || !action.url)
        return;
    auto url = Url::parse(*action.url);
    if (url && isWebScheme(*url))
        m_services.openUrl(*action.url);
}

// Port 0 is the scheme's default, 443, as is a site origin without a port.
bool DesktopWeb::matchesSiteOrigin(const SecurityOrigin& origin) const {
    auto site = Url::parse(m_client->origin());
    if (!site || site->host.empty() || origin.host != site->host)
        return false;
    return (origin.port == 0 ? 443 : origin.port) == portOrDefault(site->port);
}

// The file chooser is offered only while this main window shows a client page, is visible and has
// no sheet. With no frame facts that is enough. A main frame must itself be a client page, and a
// subframe must be a srcdoc frame whose scheme, host and port are the site's.
bool DesktopWeb::allowsFileChooser(const std::optional<FrameFacts>& frame,
                                   const std::optional<SecurityOrigin>& origin) {
    if (m_auxiliary || m_closing || !isClientPage(m_window->currentUrl()))
        return false;
    if (!m_window->visible() || m_window->hasSheet())
        return false;
    if (!frame)
        return true;
    if (frame->mainFrame)
        return isClientPage(frame->requestUrl);
    auto site = Url::parse(m_client->origin());
    return frame->requestUrl == srcdoc && origin && site && origin->protocol == site->scheme &&
           matchesSiteOrigin(*origin);
}

// Only microphone-only requests can pass; a camera request, or one without the microphone, is
// refused. The window must show a client page, the origin must be the site over https, and any
// frame given must be the client page's main frame.
bool DesktopWeb::allowsMediaCapture(const std::optional<FrameFacts>& frame,
                                    const SecurityOrigin& origin, bool microphone, bool camera) {
    if (m_auxiliary || !microphone || camera)
        return false;
    if (frame && (!frame->mainFrame || !isClientPage(frame->requestUrl)))
        return false;
    return isClientPage(m_window->currentUrl()) && origin.protocol == "https" &&
           matchesSiteOrigin(origin);
}

// Each new load removes the output observer and marks local audio as not ready; navigationFinished
// connects again once the page is up.
void DesktopWeb::navigationStarted() {
    m_client->removeOutputObserver();
    m_localAudioReady = false;
}

// Clears the unavailable-prompt flag so that a later failure on this page can prompt again. It
// also marks the page resident, publishes settings and connects.
void DesktopWeb::navigationFinished() {
    traceStartup();
    m_resident = true;
    m_promptedUnavailable = false;
    setStatus("电台已连接");
    publishSettings(true);
    connect();
    if (m_features.downloadsPublish)
        m_features.downloadsPublish();
}

// With MIRN_STARTUP_TRACE set, prints when the page began and when it first drew its library
// ("startup: page began at <ms since the epoch>, library painted <ms> later"), for the cold-start
// benchmark; the page marks that frame.
void DesktopWeb::traceStartup() {
    if (!std::getenv("MIRN_STARTUP_TRACE"))
        return;
    // The script's value must be a string holding two numbers. Anything else, or a failed call,
    // prints nothing.
    m_window->callAsync(MIRN_LIBRARY_PAINTED_SCRIPT, Json::object(), [](ScriptOutcome outcome) {
        double began = 0, painted = 0;
        auto* text = outcome.value.get_ptr<const std::string*>();
        if (text && std::sscanf(text->c_str(), "%lf %lf", &began, &painted) == 2)
            std::fprintf(stderr, "startup: page began at %.0f, library painted %.0f later\n", began,
                         painted);
    });
}

// A cancelled load never prompts a site choice; only other failures do.
void DesktopWeb::navigationFailed(bool cancelled) {
    if (!cancelled)
        unavailable();
}

// Drops the glass frames and marks audio as disconnected. The status line then asks the user to
// reload with the ↻ button.
void DesktopWeb::webProcessTerminated() {
    m_glass.clear();
    m_client->audioDisconnected();
    setStatus("网页进程已退出，请点击 ↻ 恢复");
}

} // namespace mirn
