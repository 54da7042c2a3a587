// The link to the site's native-audio API: registration, polling, state reports, transport
// buttons and revocation.
#include "app/Helper.h"
#include "platform/MainThread.h"
#include "site/SiteEndpoints.h"

#include <algorithm>

namespace mirn {

namespace {
constexpr Seconds sessionRequestTimeout{30};
constexpr Seconds sessionResourceTimeout{40};
constexpr Seconds requestTimeout{60};
constexpr Seconds unclaimedCodeLifetime{240};
constexpr Seconds registrationRetryDelay{30};
constexpr Seconds pollRetryDelay{2};
constexpr double transportMsCap = 2500;
const char* const retryingMessage = "连接未完成，正在重试。";
// The native API answers with small objects; a poll with full lyrics stays well below this.
constexpr std::size_t nativeReplyLimit = 4 * 1024 * 1024;
// A token travels in a header and a code is shown in the menu: anything longer than this, or a
// token with characters a header cannot carry, is not a registration.
constexpr std::size_t longestCredential = 4096;
constexpr Seconds firstRefusalBackoff{2};

bool isCredential(const std::string& text) {
    return !text.empty() && text.size() <= longestCredential;
}

bool isHeaderToken(const std::string& token) {
    return isCredential(token) &&
           std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

const Json& capabilitiesBody() {
    static const Json body{{"capabilities", Helper::capabilities()}};
    return body;
}
} // namespace

HttpSession& Helper::session() {
    if (!m_session) {
        HttpSessionConfiguration configuration;
        configuration.requestTimeout = sessionRequestTimeout;
        configuration.resourceTimeout = sessionResourceTimeout;
        configuration.redirectDecision = [weak = weakSelf()](const HttpResponse&,
                                                             HttpRequest next) {
            auto self = weak.lock();
            return self ? self->decideRedirect(std::move(next)) : std::nullopt;
        };
        m_session = m_services.makeSession(std::move(configuration));
    }
    return *m_session;
}

std::optional<HttpRequest> Helper::decideRedirect(HttpRequest next) const {
    auto candidate = Url::parse(next.url);
    if (!candidate || !isSameSecureOrigin(*candidate, origin()))
        return std::nullopt;
    return next;
}

std::shared_ptr<HttpTask> Helper::request(const std::string& path, const std::optional<Json>& body,
                                          bool authenticated, Completion completion) {
    MIRN_ASSERT_MAIN_THREAD();
    auto sentEpoch = m_epoch;
    auto url = Url::resolve(path, origin());
    HttpRequest request;
    request.url = url ? url->text : path;
    request.timeout = requestTimeout;
    request.maximumBodyBytes = nativeReplyLimit;
    request.setHeader("X-Mirn-Helper", "1");
    if (authenticated)
        request.setHeader("Authorization", "Bearer " + m_token);
    if (body) {
        request.method = "POST";
        request.setHeader("Content-Type", "application/json");
        request.body = json::compact(*body);
    }
    return session().dataTask(
        std::move(request),
        [weak = weakSelf(), sentEpoch, completion = std::move(completion)](HttpResult result) {
            if (auto self = weak.lock())
                self->deliver(sentEpoch, result, completion);
        });
}

// Runs on the main queue once a request has ended.
void Helper::deliver(std::int64_t sentEpoch, const HttpResult& result,
                     const Completion& completion) {
    if (sentEpoch != m_epoch)
        return;
    Json reply = json::objectFrom(result.body);
    int status = result.status();
    bool ok = status >= 200 && status <= 299;
    bool siteUnreachable =
        m_edition.waitsForChosenSite && m_desktopSiteReady && !m_desktopQuitting && status == 0;
    if (siteUnreachable && !result.cancelled())
        m_desktop->unavailable();
    if (!siteUnreachable && !result.error && ok)
        m_networkError.clear();
    else
        m_networkError = json::string(reply, "error").value_or(retryingMessage);
    if (ok)
        m_lastContact = now();
    if (completion)
        completion(status, reply);
}

void Helper::registerWithSite() {
    MIRN_ASSERT_MAIN_THREAD();
    if (m_desktopQuitting || (m_edition.waitsForChosenSite && !m_desktopSiteReady) ||
        m_registerBusy)
        return;
    m_registerBusy = true;
    m_registerTask = request(endpoints::nativeRegister, capabilitiesBody(), false,
                             [weak = weakSelf()](int status, const Json& reply) {
                                 if (auto self = weak.lock())
                                     self->registrationCompleted(status, reply);
                             });
}

void Helper::registrationCompleted(int status, const Json& reply) {
    m_registerBusy = false;
    auto token = json::string(reply, "token");
    auto code = json::string(reply, "code");
    if (status == 200 && token && code && isHeaderToken(*token) && isCredential(*code)) {
        m_token = *token;
        m_code = *code;
        m_sequence = 0;
        m_paired = false;
        m_registrationExpiry = now() + toDateDuration(unclaimedCodeLifetime);
        poll();
    } else {
        m_registrationExpiry = now() + toDateDuration(registrationRetryDelay);
    }
    refreshMenu();
    m_desktop->connect();
}

void Helper::poll() {
    MIRN_ASSERT_MAIN_THREAD();
    if (!m_edition.pollsCommands || m_desktopQuitting || m_pollTask || m_token.empty() ||
        uptime() < m_nextPoll)
        return;
    m_pollTask = request(endpoints::nativePoll(m_sequence), std::nullopt, true,
                         [weak = weakSelf()](int status, const Json& reply) {
                             if (auto self = weak.lock())
                                 self->pollCompleted(status, reply);
                         });
}

void Helper::pollCompleted(int status, const Json& reply) {
    m_pollTask.reset();
    if (m_desktopQuitting)
        return;
    if (status == 200) {
        m_paired = json::boolean(reply, "paired").value_or(false);
        if (auto commands = json::arrayOfObjects(reply, "commands"))
            for (const auto& command : *commands) {
                auto commandSequence = json::integer(command, "sequence");
                if (!commandSequence || *commandSequence <= m_sequence)
                    continue;
                routeCommand(site::parseCommand(command), CommandRoad::site);
                m_sequence = *commandSequence;
            }
        m_refusalBackoff = Seconds{0};
        m_nextPoll = Uptime{};
        poll();
    } else if (status == 401) {
        registerAfterRefusal(false);
    } else {
        m_nextPoll = uptime() + std::chrono::duration_cast<Uptime::duration>(pollRetryDelay);
    }
}

void Helper::stateReportCompleted(int status, const Json& reply, Uptime sentAt) {
    m_stateBusy = false;
    if (status == 200) {
        double halfRoundTripMs = Seconds(uptime() - sentAt).count() * 500;
        m_stateTransportMs = std::clamp(halfRoundTripMs, 0.0, transportMsCap);
        m_paired = json::boolean(reply, "paired").value_or(false);
        m_refusalBackoff = Seconds{0};
    } else if (status == 401) {
        registerAfterRefusal(m_edition.keepsBrowserClockOnRefusal);
    }
}

// The site refused the token. The first refusal registers again at once; while no poll or
// report succeeds, each further one waits twice as long as the last (2 s up to the 30 s retry),
// so a site that registers but refuses every token is not asked many times a second.
void Helper::registerAfterRefusal(bool keepBrowser) {
    if (keepBrowser)
        clearRegistration(true);
    else
        revokeAndClear();
    if (m_refusalBackoff == Seconds{0}) {
        m_refusalBackoff = firstRefusalBackoff;
        registerWithSite();
        return;
    }
    m_registrationExpiry = now() + toDateDuration(m_refusalBackoff);
    m_refusalBackoff = std::min(m_refusalBackoff * 2, registrationRetryDelay);
}

// Transport presses reach a player: the page's own in the desktop edition, the site's once the
// code is claimed in the helper edition.
bool Helper::canTransport() const {
    return m_edition.hasWindow || (m_paired && !m_token.empty());
}

void Helper::transport(const std::string& action) {
    MIRN_ASSERT_MAIN_THREAD();
    std::string track = currentTrack();
    if (m_edition.hasWindow) {
        if (!track.empty())
            m_desktop->localTransport(action, track);
        return;
    }
    if (!canTransport() || track.empty() || m_transportBusy)
        return;
    m_transportBusy = true;
    request(endpoints::nativeTransport, Json{{"track", track}, {"action", action}}, true,
            [weak = weakSelf()](int, const Json&) {
                if (auto self = weak.lock())
                    self->m_transportBusy = false;
            });
}

// The request carries the token of the registration being given back, even when the
// registration is cleared right after.
void Helper::sendRevoke(Completion completion) {
    request(endpoints::nativeRevoke, Json::object(), true, std::move(completion));
}

// Gives the current registration back (when there is one) and forgets it.
void Helper::revokeAndClear() {
    if (!m_token.empty())
        sendRevoke();
    clearRegistration(false);
}

void Helper::revokeAndRegisterAgain() {
    revokeAndClear();
    registerWithSite();
}

void Helper::reset() {
    MIRN_ASSERT_MAIN_THREAD();
    revokeAndRegisterAgain();
}

void Helper::clearRegistration(bool preserveBrowser) {
    MIRN_ASSERT_MAIN_THREAD();
    ++m_epoch;
    if (m_pollTask)
        m_pollTask->cancel();
    m_pollTask.reset();
    if (m_stateTask)
        m_stateTask->cancel();
    m_stateBusy = false;
    if (m_registerTask)
        m_registerTask->cancel();
    m_registerBusy = false;
    bool keepBrowser =
        preserveBrowser && m_engine.track().empty() && !m_browserClock.track().empty();
    m_token.clear();
    m_code.clear();
    m_paired = false;
    m_sequence = 0;
    m_lastReportedAck = 0;
    m_nextPoll = Uptime{};
    m_stateTransportMs = 0;
    m_engine.stop();
    if (!keepBrowser) {
        m_browserClock.reset();
        m_lyrics.clear();
    }
    takeSnapshot();
    updateMenuLyrics();
}

} // namespace mirn
