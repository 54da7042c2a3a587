#include "app/Helper.h"

#include "platform/MainThread.h"
#include "site/SiteEndpoints.h"

namespace mirn {

namespace {
constexpr auto tickInterval = Milliseconds(250);
constexpr Seconds desktopCheckInterval{15};
constexpr Seconds kernelCheckInterval{5};
constexpr Seconds silentSiteLimit{40};
constexpr auto revokeAtExitLimit = Milliseconds(3000);
const char* const statusIconName = "hifispeaker";
const char* const statusDescription = "Brackel音频 Helper";

Json idleReportBody() {
    return Json{{"ack", 0}, {"track", ""}, {"status", "idle"}, {"paused", true}};
}
} // namespace

std::shared_ptr<Helper> Helper::create(HelperServices services) {
    return std::shared_ptr<Helper>(new Helper(std::move(services)));
}

Helper::Helper(HelperServices services)
    : m_services(std::move(services)),
      m_edition(m_services.makeDesktopShell ? EditionPolicy::desktop() : EditionPolicy::helper()),
      m_engine({m_services.clock, m_services.defaults, m_services.libmpvLocations}),
      m_lyricView(m_services.mainQueue, m_services.clock, [this] { lyricViewChanged(); }),
      m_lastContact(m_services.clock.now()) {}

Helper::~Helper() = default;

void Helper::applicationDidFinishLaunching() {
    MIRN_ASSERT_MAIN_THREAD();
    if (m_edition.hasWindow)
        createDesktopShell();
    createStatusItem();
    followOutputs();
    createMediaPlayer();
    bool launchLinkWasPending = false;
    if (m_pendingLaunchOrigin) {
        m_services.defaults.set("siteOrigin", *m_pendingLaunchOrigin);
        m_pendingLaunchOrigin.reset();
        launchLinkWasPending = true;
    }
    startTickTimer();
    registerWithSite();
    refreshMenu();
    m_desktop->start();
    if (launchLinkWasPending)
        showLaunchMenu();
    reportDesktopProblem();
}

// The shell's view of the helper: every call holds the helper weakly.
class Helper::ShellClient final : public DesktopShellClient {
public:
    explicit ShellClient(std::weak_ptr<Helper> helper) : m_helper(std::move(helper)) {}

    std::string origin() override {
        auto self = m_helper.lock();
        return self ? self->origin().origin() : std::string();
    }
    Credentials credentials() override {
        auto self = m_helper.lock();
        return self ? Credentials{self->m_code, self->m_paired} : Credentials{"", false};
    }
    void repair() override {
        if (auto self = m_helper.lock()) {
            self->clearRegistration(true);
            self->registerWithSite();
        }
    }
    void selectSite(const std::string& origin) override {
        if (auto self = m_helper.lock())
            self->selectDesktopSite(origin);
    }
    Json readSettings() override {
        auto self = m_helper.lock();
        return self ? self->desktopSettings() : Json::object();
    }
    void settingsAction(const std::string& command) override {
        if (auto self = m_helper.lock())
            self->applyDesktopSetting(command);
    }
    Json audioRequest(const std::string& path, const Json& body) override {
        auto self = m_helper.lock();
        return self ? self->localAudio(path, body) : Json{{"error", "应用已退出。"}};
    }
    void audioDisconnected() override {
        if (auto self = m_helper.lock())
            self->stop();
    }
    void authorizationReady() override {
        if (auto self = m_helper.lock())
            self->m_paired = true;
    }
    void removeOutputObserver() override {
        if (auto self = m_helper.lock())
            self->m_pageFollowsOutputs = false;
    }
    void openRecords() override {
        if (auto self = m_helper.lock())
            self->openRecords();
    }
    void quit() override {
        if (auto self = m_helper.lock())
            self->quit();
    }
    void siteMarksChanged() override {
        if (auto self = m_helper.lock())
            self->refreshMenu();
    }

private:
    std::weak_ptr<Helper> m_helper;
};

void Helper::createDesktopShell() {
    m_desktop = m_services.makeDesktopShell(std::make_shared<ShellClient>(weakSelf()));
    m_windowMade = true;
    if (!m_pendingAudioFiles.empty()) {
        m_desktop->openLocalFiles(m_pendingAudioFiles);
        m_pendingAudioFiles.clear();
    }
}

// A bundle that asked for the desktop edition but cannot have it says why, once, after start-up
// (the alert is modal; the tick keeps running under it).
void Helper::reportDesktopProblem() {
    if (m_services.desktopProblem.empty() || !m_services.runAlert)
        return;
    m_services.mainQueue.post([weak = weakSelf()] {
        if (auto self = weak.lock())
            self->m_services.runAlert(
                Alert{desktopResourcesMissing,
                      self->m_services.desktopProblem + "现以 Helper 方式运行。",
                      {"好"}});
    });
}

void Helper::createStatusItem() {
    if (!m_services.makeStatusItem)
        return;
    m_item = m_services.makeStatusItem();
    m_item->showIcon(statusIconName, statusDescription);
    m_item->setMenuWillOpen([weak = weakSelf()] {
        if (auto self = weak.lock())
            self->menuWillOpen();
    });
}

// The status menu follows the outputs and the sound server in both editions; the page hears of
// them while it asks to.
void Helper::followOutputs() {
    AudioDevice::observeOutputs([weak = weakSelf()] {
        auto self = weak.lock();
        if (!self)
            return;
        self->refreshMenu();
        if (self->m_pageFollowsOutputs)
            self->m_desktop->audioOutputsChanged();
    });
}

void Helper::startTickTimer() {
    m_timer = m_services.mainQueue.startTimer(tickInterval, true, [weak = weakSelf()] {
        if (auto self = weak.lock())
            self->tick();
    });
}

void Helper::stop() {
    MIRN_ASSERT_MAIN_THREAD();
    m_engine.stop();
    m_browserClock.reset();
    m_lyrics.clear();
    takeSnapshot();
    updateMenuLyrics();
    refreshMenu();
}

void Helper::quit() {
    MIRN_ASSERT_MAIN_THREAD();
    m_services.application.terminate();
}

void Helper::tick() {
    MIRN_ASSERT_MAIN_THREAD();
    if (m_desktopQuitting || (m_edition.waitsForChosenSite && !m_desktopSiteReady))
        return;
    if (m_edition.hasWindow && uptime() - m_lastDesktopCheck >= desktopCheckInterval) {
        m_lastDesktopCheck = uptime();
        m_desktop->connect();
    }
    if (now() - m_lastKernelCheck >= kernelCheckInterval) {
        m_lastKernelCheck = now();
        m_engine.refreshPlaybackKernel();
    }
    takeSnapshot();
    m_state["ack"] = m_sequence;
    renewRegistrationIfDue();
    reportAndPoll();
    publishMediaState();
}

// The state report and the poll of one tick, then the menu-bar lyrics.
void Helper::reportAndPoll() {
    if (reportStateIfDue())
        return;
    poll();
    finishTick();
}

// Replaces an unclaimed or failed registration once its time has come.
void Helper::renewRegistrationIfDue() {
    if (m_paired || now() < m_registrationExpiry || m_registerBusy)
        return;
    if (m_edition.revokesBeforeRenewal)
        revokeAndClear();
    registerWithSite();
}

// Playback stops once the site has been silent for too long (where the edition says so); the
// menu-bar lyrics follow.
void Helper::finishTick() {
    if (m_edition.stopsWhenSiteIsSilent && now() - m_lastContact > silentSiteLimit)
        m_engine.stop();
    updateMenuLyrics();
}

// Sends the state report when it is due. Answers true when the tick has nothing more to do.
bool Helper::reportStateIfDue() {
    if (m_token.empty())
        return false;
    Seconds interval = m_edition.reportInterval(!m_engine.track().empty());
    bool acknowledged = !m_edition.reportsPlayback || m_lastReportedAck == m_sequence;
    if (now() - m_lastState < interval && acknowledged) {
        poll();
        finishTick();
        return true;
    }
    if (!m_stateBusy)
        sendStateReport();
    return false;
}

void Helper::sendStateReport() {
    m_lastState = now();
    m_lastReportedAck = m_sequence;
    m_stateBusy = true;
    m_state["transportMs"] = m_stateTransportMs;
    Uptime sentAt = uptime();
    Json body = m_edition.reportsPlayback ? m_state : idleReportBody();
    m_stateTask = request(endpoints::nativeState, body, true,
                          [weak = weakSelf(), sentAt](int status, const Json& reply) {
                              if (auto self = weak.lock())
                                  self->stateReportCompleted(status, reply, sentAt);
                          });
}

TerminateReply Helper::applicationShouldTerminate() {
    MIRN_ASSERT_MAIN_THREAD();
    if (!m_edition.hasWindow)
        return TerminateReply::now;
    if (m_desktopQuitting)
        return TerminateReply::later;
    m_desktopQuitting = true;
    if (m_timer)
        m_timer->invalidate();
    for (const auto& task : {m_pollTask, m_stateTask, m_registerTask})
        if (task)
            task->cancel();
    m_services.mainQueue.post([weak = weakSelf()] {
        if (auto self = weak.lock())
            self->runExitSequence();
    });
    return TerminateReply::later;
}

void Helper::runExitSequence() {
    auto continuation = [weak = weakSelf()] {
        if (auto self = weak.lock())
            self->finishExit();
    };
    m_desktop->savePlaybackBeforeExit(continuation);
}

void Helper::finishExit() {
    AudioDevice::observeOutputs({});
    m_engine.stop();
    desktopLyrics().stop();
    m_lyricView.stopAnimation();
    m_desktop->shutdown();
    if (m_token.empty()) {
        replyToTermination();
        return;
    }
    auto weak = weakSelf();
    sendRevoke([weak](int, const Json&) {
        if (auto self = weak.lock())
            self->replyToTermination();
    });
    m_services.mainQueue.postAfter(revokeAtExitLimit, [weak] {
        if (auto self = weak.lock())
            self->replyToTermination();
    });
}

void Helper::replyToTermination() {
    if (m_desktopTerminationReplied)
        return;
    m_desktopTerminationReplied = true;
    m_services.application.replyToApplicationShouldTerminate(true);
}

void Helper::applicationWillTerminate() {
    MIRN_ASSERT_MAIN_THREAD();
    if (m_timer)
        m_timer->invalidate();
    m_desktop->shutdown();
    if (m_desktopLyrics)
        m_desktopLyrics->stop();
    m_lyricView.stopAnimation();
    m_engine.stop();
    if (m_session)
        m_session->invalidateAndCancel();
    m_mediaPlayer.reset();
    m_item.reset();
}

DesktopLyricsController& Helper::desktopLyrics() {
    if (!m_desktopLyrics) {
        auto weak = weakSelf();
        m_desktopLyrics = std::make_unique<DesktopLyricsController>(
            DesktopLyricsController::Environment{m_services.defaults, m_services.mainQueue,
                                                 m_services.clock, m_services.makeLyricPanel},
            [weak] {
                auto self = weak.lock();
                return self ? self->lyricFrame() : DesktopLyricFrame{};
            },
            [weak] {
                auto self = weak.lock();
                return self ? self->playbackPaused() : true;
            },
            [weak](const std::string& action) {
                if (auto self = weak.lock())
                    self->transport(action);
            });
    }
    return *m_desktopLyrics;
}

} // namespace mirn
