/*
 * Talks to the selected site's native-audio API on the main thread. Every call goes through
 * request(), which stamps it with the current epoch; deliver() drops answers whose epoch clear()
 * has raised since, and otherwise updates the network error and last contact before passing status
 * and parsed JSON to the completion. Completions reach the link only through a weak handle, so
 * answers arriving after destruction do nothing. A 401 on a poll or state report leads through
 * registerAfterRefusal to a fresh registration with a growing back-off.
 */
#include "app/SiteLink.h"

#include "platform/MainThread.h"
#include "site/SiteEndpoints.h"

#include <algorithm>

namespace mirn {

namespace {
constexpr Seconds sessionRequestTimeout{30};
constexpr Seconds sessionResourceTimeout{40};
constexpr Seconds requestTimeout{60};
// An unclaimed registration is replaced after 240 s; a failed one is tried again after 30 s, which
// is also the ceiling of the refusal back-off.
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

// Only characters 0x21 to 0x7e pass; a space, a control byte or any byte from 0x80 up (negative as
// a signed char, above 0x7e otherwise) rejects the token.
bool isHeaderToken(const std::string& token) {
    return isCredential(token) &&
           std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

// Sent in place of the real state by editions that do not report playback.
Json idleReportBody() {
    return Json{{"ack", 0}, {"track", ""}, {"status", "idle"}, {"paused", true}};
}
} // namespace

SiteLink::SiteLink(const EditionPolicy& edition, Environment environment, Owner owner)
    : m_edition(edition), m_environment(std::move(environment)), m_owner(std::move(owner)),
      m_self(std::make_shared<SiteLink*>(this)), m_lastContact(now()) {}

// Requests still in flight answer nobody once the link is going.
SiteLink::~SiteLink() {
    m_self.reset();
}

const Json& SiteLink::capabilities() {
    static const Json list{"menu-lyrics-v1", "browser-lyrics-v1", "event-clock-v2",
                           "lyric-controls-v1"};
    return list;
}

template <typename Member> SiteLink::Completion SiteLink::back(Member member) {
    return [weak = std::weak_ptr<SiteLink*>(m_self), member](int status, const Json& reply) {
        if (auto self = weak.lock())
            ((**self).*member)(status, reply);
    };
}

HttpSession& SiteLink::session() {
    // Made on first use; the redirect rule locks the weak handle, so a redirect arriving after
    // destruction is refused.
    if (!m_session) {
        HttpSessionConfiguration configuration;
        configuration.requestTimeout = sessionRequestTimeout;
        configuration.resourceTimeout = sessionResourceTimeout;
        configuration.redirectDecision =
            [weak = std::weak_ptr<SiteLink*>(m_self)](const HttpResponse&, HttpRequest next) {
                auto self = weak.lock();
                return self ? (**self).decideRedirect(std::move(next)) : std::nullopt;
            };
        m_session = m_environment.makeSession(std::move(configuration));
    }
    return *m_session;
}

std::optional<HttpRequest> SiteLink::decideRedirect(HttpRequest next) const {
    auto candidate = Url::parse(next.url);
    // A redirect is followed only when its target parses and shares the selected site's secure
    // origin; otherwise the request ends at the redirect response.
    if (!candidate || !isSameSecureOrigin(*candidate, m_owner.origin()))
        return std::nullopt;
    return next;
}

std::shared_ptr<HttpTask> SiteLink::request(const std::string& path,
                                            const std::optional<Json>& body, bool authenticated,
                                            Completion completion) {
    MIRN_ASSERT_MAIN_THREAD();
    // The epoch at sending time travels with the task so deliver can compare it with the epoch
    // current when the answer arrives.
    auto sentEpoch = m_epoch;
    auto url = Url::resolve(path, m_owner.origin());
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
    return session().dataTask(std::move(request),
                              [weak = std::weak_ptr<SiteLink*>(m_self), sentEpoch,
                               completion = std::move(completion)](HttpResult result) {
                                  if (auto self = weak.lock())
                                      (**self).deliver(sentEpoch, result, completion);
                              });
}

// Runs on the main queue once a request has ended.
void SiteLink::deliver(std::int64_t sentEpoch, const HttpResult& result,
                       const Completion& completion) {
    // clear() raised the epoch after sending: the answer belongs to a forgotten registration, so
    // neither the link's state nor the completion sees it.
    if (sentEpoch != m_epoch)
        return;
    Json reply = json::objectFrom(result.body);
    int status = result.status();
    bool ok = status >= 200 && status <= 299;
    // A status of 0 counts as the site being unreachable only for editions that wait for a chosen
    // site, once one is chosen and while not quitting.
    bool siteUnreachable =
        m_edition.waitsForChosenSite && m_siteChosen && !m_quitting && status == 0;
    if (siteUnreachable && !result.cancelled())
        m_owner.siteUnreachable();
    // Any failure leaves a message, the reply's error field when it has one and otherwise the
    // retrying text; a 2xx with a transport error still counts as a failure.
    if (!siteUnreachable && !result.error && ok)
        m_networkError.clear();
    else
        m_networkError = json::string(reply, "error").value_or(retryingMessage);
    if (ok)
        m_lastContact = now();
    if (completion)
        completion(status, reply);
}

void SiteLink::registerWithSite() {
    MIRN_ASSERT_MAIN_THREAD();
    // At most one registration runs at a time, and none while quitting or before a waiting edition
    // has a site.
    if (m_quitting || waitingForSite() || m_registerBusy)
        return;
    m_registerBusy = true;
    static const Json body{{"capabilities", capabilities()}};
    m_registerTask =
        request(endpoints::nativeRegister, body, false, back(&SiteLink::registrationCompleted));
}

void SiteLink::registrationCompleted(int status, const Json& reply) {
    m_registerBusy = false;
    auto token = json::string(reply, "token");
    auto code = json::string(reply, "code");
    // Both fields must be present, the token usable in a header and the code within the length
    // limit; otherwise the next attempt comes 30 s later.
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
    m_owner.registrationEnded();
}

void SiteLink::renewIfDue() {
    // Nothing is renewed while paired, before the expiry, or while a registration is under way.
    if (m_paired || now() < m_registrationExpiry || m_registerBusy)
        return;
    if (m_edition.revokesBeforeRenewal)
        revokeAndClear();
    registerWithSite();
}

void SiteLink::poll() {
    MIRN_ASSERT_MAIN_THREAD();
    // At most one poll is in flight at a time; after a failed poll, m_nextPoll holds the next one
    // back for 2 s.
    if (!m_edition.pollsCommands || m_quitting || m_pollTask || m_token.empty() ||
        uptime() < m_nextPoll)
        return;
    m_pollTask = request(endpoints::nativePoll(m_sequence), std::nullopt, true,
                         back(&SiteLink::pollCompleted));
}

void SiteLink::pollCompleted(int status, const Json& reply) {
    m_pollTask.reset();
    if (m_quitting)
        return;
    if (status == 200) {
        m_paired = json::boolean(reply, "paired").value_or(false);
        if (auto commands = json::arrayOfObjects(reply, "commands"))
            for (const auto& command : *commands) {
                auto commandSequence = json::integer(command, "sequence");
                // Commands without a sequence, or with one already taken, are skipped: with
                // m_sequence at 5, commands 4, 5 and 7 deliver only 7, which becomes the new
                // sequence.
                if (!commandSequence || *commandSequence <= m_sequence)
                    continue;
                m_owner.command(site::parseCommand(command));
                m_sequence = *commandSequence;
            }
        m_refusalBackoff = Seconds{0};
        m_nextPoll = Uptime{};
        // A successful poll clears the delay and the back-off and polls again at once.
        poll();
    } else if (status == 401) {
        registerAfterRefusal(false);
    } else {
        m_nextPoll = uptime() + std::chrono::duration_cast<Uptime::duration>(pollRetryDelay);
    }
}

void SiteLink::reportStateIfDue(Json& state, bool playing) {
    if (m_token.empty())
        return;
    // A report is due once the edition's interval has passed, or sooner when a command newer than
    // the last reported acknowledgement is waiting; none is sent while one is in flight.
    Seconds interval = m_edition.reportInterval(playing);
    bool acknowledged = !m_edition.reportsPlayback || m_lastReportedAck == m_sequence;
    if ((now() - m_lastState < interval && acknowledged) || m_stateBusy)
        return;
    sendStateReport(state);
}

void SiteLink::sendStateReport(Json& state) {
    m_lastState = now();
    m_lastReportedAck = m_sequence;
    m_stateBusy = true;
    // The caller's state receives the last measured transport time even when an idle body is sent
    // instead.
    state["transportMs"] = m_stateTransportMs;
    Uptime sentAt = uptime();
    Json body = m_edition.reportsPlayback ? state : idleReportBody();
    m_stateTask =
        request(endpoints::nativeState, body, true,
                [weak = std::weak_ptr<SiteLink*>(m_self), sentAt](int status, const Json& reply) {
                    if (auto self = weak.lock())
                        (**self).stateReportCompleted(status, reply, sentAt);
                });
}

void SiteLink::stateReportCompleted(int status, const Json& reply, Uptime sentAt) {
    m_stateBusy = false;
    if (status == 200) {
        // Half the round trip in milliseconds: an answer 0.8 s after sending gives 400 ms, and one
        // after 6 s is capped at 2500.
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
void SiteLink::registerAfterRefusal(bool keepBrowser) {
    if (keepBrowser)
        clear(true);
    else
        revokeAndClear();
    // Traced: the first refusal registers at once and sets 2 s; later ones wait 2, 4, 8, 16 and
    // then 30 s each, and renewIfDue registers again once that expiry has passed.
    if (m_refusalBackoff == Seconds{0}) {
        m_refusalBackoff = firstRefusalBackoff;
        registerWithSite();
        return;
    }
    m_registrationExpiry = now() + toDateDuration(m_refusalBackoff);
    m_refusalBackoff = std::min(m_refusalBackoff * 2, registrationRetryDelay);
}

void SiteLink::sendTransport(const std::string& track, const std::string& action) {
    MIRN_ASSERT_MAIN_THREAD();
    if (m_transportBusy)
        return;
    m_transportBusy = true;
    request(endpoints::nativeTransport, Json{{"track", track}, {"action", action}}, true,
            [weak = std::weak_ptr<SiteLink*>(m_self)](int, const Json&) {
                if (auto self = weak.lock())
                    (**self).m_transportBusy = false;
            });
}

// The request carries the token of the registration being given back, even when the
// registration is cleared right after.
void SiteLink::revoke(Completion completion) {
    request(endpoints::nativeRevoke, Json::object(), true, std::move(completion));
}

void SiteLink::revokeAndClear() {
    // The revoke is sent while the token it carries is still set; clear then raises the epoch, so
    // its answer is dropped.
    if (!m_token.empty())
        revoke({});
    clear(false);
}

void SiteLink::clear(bool preserveBrowser) {
    MIRN_ASSERT_MAIN_THREAD();
    // Raised first so the answers of the tasks cancelled below are ignored.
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
    m_token.clear();
    m_code.clear();
    m_paired = false;
    m_sequence = 0;
    m_lastReportedAck = 0;
    m_nextPoll = Uptime{};
    m_stateTransportMs = 0;
    m_owner.registrationCleared(preserveBrowser);
}

void SiteLink::quit() {
    m_quitting = true;
    // Tasks are cancelled but the epoch is unchanged; their answers still pass through deliver,
    // where the quitting flag keeps them from reporting the site unreachable.
    for (const auto& task : {m_pollTask, m_stateTask, m_registerTask})
        if (task)
            task->cancel();
}

void SiteLink::close() {
    if (m_session)
        m_session->invalidateAndCancel();
}

} // namespace mirn
