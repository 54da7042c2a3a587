#pragma once

#include "app/EditionPolicy.h"
#include "platform/Clock.h"
#include "platform/HttpSession.h"
#include "platform/Json.h"
#include "platform/Url.h"
#include "site/SiteCommands.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace mirn {

// The link to the site's native-audio API: registration and its renewal, the command poll, state
// reports, transport presses and revocation, with the back-off after a refused token. It keeps
// the registration (token, pairing code, whether a listener claimed it) and the last command
// sequence taken. Main thread only.
class SiteLink {
public:
    using Completion = std::function<void(int status, const Json& reply)>;

    // What the link needs from the helper around it, and what it tells it.
    struct Owner {
        // The selected site.
        std::function<Url()> origin;
        // A command from the site's queue, each once and in sequence order.
        std::function<void(const site::Command&)> command;
        // A registration attempt ended, taken or not.
        std::function<void()> registrationEnded;
        // The chosen site did not answer at all.
        std::function<void()> siteUnreachable;
        // The registration was forgotten: playback that depends on it ends, except the page's
        // browser clock when `preserveBrowser` is set.
        std::function<void(bool preserveBrowser)> registrationCleared;
    };

    struct Environment {
        Clock& clock;
        std::function<std::unique_ptr<HttpSession>(HttpSessionConfiguration)> makeSession;
    };

    SiteLink(const EditionPolicy& edition, Environment environment, Owner owner);
    ~SiteLink();
    SiteLink(const SiteLink&) = delete;
    SiteLink& operator=(const SiteLink&) = delete;

    // The capabilities a registration announces.
    static const Json& capabilities();

    // A request to the selected site's API; answered on the main queue unless the registration
    // was cleared since.
    std::shared_ptr<HttpTask> request(const std::string& path, const std::optional<Json>& body,
                                      bool authenticated, Completion completion);
    std::optional<HttpRequest> decideRedirect(HttpRequest next) const;

    void registerWithSite();
    // Replaces an unclaimed or failed registration once its time has come.
    void renewIfDue();
    void poll();
    // Sends the state report when it is due (or a command is unacknowledged); `state` gets the
    // transport time it carries.
    void reportStateIfDue(Json& state, bool playing);
    // A transport press for the site's player; one at a time.
    void sendTransport(const std::string& track, const std::string& action);
    // Gives the current registration back (when there is one) and forgets it.
    void revokeAndClear();
    void revoke(Completion completion);
    void clear(bool preserveBrowser);

    // The window chose a site: the desktop edition asks nothing of the site before.
    void siteChosen() { m_siteChosen = true; }
    bool waitingForSite() const { return m_edition.waitsForChosenSite && !m_siteChosen; }
    // The application is quitting: everything in flight is cancelled and nothing more is asked.
    void quit();
    bool quitting() const { return m_quitting; }
    // Ends the session for good.
    void close();
    // The page's authorisation arrived: the registration counts as claimed.
    void markPaired() { m_paired = true; }

    const std::string& token() const { return m_token; }
    const std::string& code() const { return m_code; }
    bool paired() const { return m_paired; }
    bool registered() const { return !m_token.empty(); }
    bool pollInFlight() const { return m_pollTask != nullptr; }
    std::int64_t sequence() const { return m_sequence; }
    const std::string& networkError() const { return m_networkError; }
    double stateTransportMs() const { return m_stateTransportMs; }
    std::int64_t epoch() const { return m_epoch; }
    // When the site last answered with success.
    Date lastContact() const { return m_lastContact; }

private:
    Uptime uptime() const { return m_environment.clock.uptime(); }
    Date now() const { return m_environment.clock.now(); }
    // `member` called on the link with the request's answer, when the link still exists.
    template <typename Member> Completion back(Member member);

    HttpSession& session();
    void deliver(std::int64_t sentEpoch, const HttpResult& result, const Completion& completion);
    void registrationCompleted(int status, const Json& reply);
    void pollCompleted(int status, const Json& reply);
    void stateReportCompleted(int status, const Json& reply, Uptime sentAt);
    void registerAfterRefusal(bool keepBrowser);
    void sendStateReport(Json& state);

    const EditionPolicy& m_edition;
    Environment m_environment;
    Owner m_owner;
    // Completions hold this weakly: they do nothing once the link is gone.
    std::shared_ptr<SiteLink*> m_self;

    std::unique_ptr<HttpSession> m_session;
    std::string m_token;
    std::string m_code;
    bool m_paired = false;
    std::int64_t m_sequence = 0;
    std::int64_t m_epoch = 0;
    std::string m_networkError;
    Date m_registrationExpiry{};
    Date m_lastState{};
    Date m_lastContact;
    double m_stateTransportMs = 0;
    std::int64_t m_lastReportedAck = 0;
    Uptime m_nextPoll{};
    bool m_stateBusy = false;
    bool m_registerBusy = false;
    bool m_transportBusy = false;
    bool m_siteChosen = false;
    bool m_quitting = false;
    std::shared_ptr<HttpTask> m_pollTask;
    std::shared_ptr<HttpTask> m_registerTask;
    std::shared_ptr<HttpTask> m_stateTask;
    // How long the next registration after a refused token waits; zero once the site accepted a
    // poll or report.
    Seconds m_refusalBackoff{0};
};

} // namespace mirn
