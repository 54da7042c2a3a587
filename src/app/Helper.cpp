/*
 * Runs the tray agent. Start-up builds the desktop shell (desktop edition only), the status item,
 * the output observer and the media player, stores any pending launch site, then registers with
 * the site. A repeating tick then checks the shell and the playback kernel, snapshots playback,
 * and lets the site link renew, report and poll. Every callback handed to the platform, the shell
 * or the lyrics panel captures a weak pointer, so one arriving after the Helper is gone does
 * nothing. In the desktop edition termination is deferred: ticks stop, the page saves its
 * playback, the registration is revoked, and only then is the application told it may terminate.
 */
#include "app/Helper.h"

#include "platform/MainThread.h"
#include "site/SiteEndpoints.h"

#include <cstdio>

namespace mirn {

namespace {
constexpr auto tickInterval = Milliseconds(250);
constexpr Seconds desktopCheckInterval{15};
constexpr Seconds kernelCheckInterval{5};
// With a 250 ms tick, a site last heard from at 100 s has its playback stopped on the first tick
// after 140 s.
constexpr Seconds silentSiteLimit{40};
// The termination reply goes out within 3 s even if the revoke request never answers.
constexpr auto revokeAtExitLimit = Milliseconds(3000);
} // namespace

std::shared_ptr<Helper> Helper::create(HelperServices services) {
    // The constructor is private, so std::make_shared cannot reach it. The object must still be
    // shared from the start so that weak_from_this works for every callback.
    return std::shared_ptr<Helper>(new Helper(std::move(services)));
}

Helper::Helper(HelperServices services)
    : m_services(std::move(services)),
      m_edition(m_services.makeDesktopShell ? EditionPolicy::desktop() : EditionPolicy::helper()),
      m_playback({m_services.clock, m_services.defaults, m_services.libmpvLocations},
                 m_services.clock),
      m_statusMenu(m_services.mainQueue, m_services.clock),
      m_site(m_edition, {m_services.clock, m_services.makeSession}, siteLinkOwner()) {
    m_statusMenu.setControlWindowFactory(m_services.makeControlWindow);
}

Helper::~Helper() = default;

void Helper::applicationDidFinishLaunching() {
    MIRN_ASSERT_MAIN_THREAD();
    // The shell is made before the registration and start() calls below, so any files queued
    // before launch reach it first.
    if (m_edition.hasWindow)
        createDesktopShell();
    createStatusItem();
    followOutputs();
    createMediaPlayer();
    bool launchLinkWasPending = false;
    // A launch link that arrived before the status item existed is written straight to the
    // defaults, not through selectSite. There is no registration yet to revoke, and
    // registerWithSite below then uses this origin.
    if (m_pendingLaunchOrigin) {
        m_services.defaults.set("siteOrigin", *m_pendingLaunchOrigin);
        m_pendingLaunchOrigin.reset();
        launchLinkWasPending = true;
    }
    startTickTimer();
    registerWithSite();
    refreshMenu();
    m_desktop->start();
    // The menu is shown only after registration and the shell's start, so it reflects the newly
    // chosen site.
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
        // Once the helper is gone, the shell sees an empty code that is not paired.
        return self ? Credentials{self->code(), self->paired()} : Credentials{"", false};
    }
    void repair() override {
        if (auto self = m_helper.lock()) {
            // The registration is dropped with the browser clock kept, then registration starts
            // again at once.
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
            self->m_site.markPaired();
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
    // The client holds the Helper only weakly, so the shell the Helper owns does not keep it
    // alive. Files queued before the window existed are handed over once and then dropped from the
    // queue.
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
    // Nothing is shown when there is no problem text or no way to run an alert.
    if (m_services.desktopProblem.empty() || !m_services.runAlert)
        return;
    // The alert is posted, so the modal alert runs after launch has finished rather than inside
    // it.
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
    auto weak = weakSelf();
    m_statusMenu.attach(
        m_services.makeStatusItem(),
        [weak] {
            if (auto self = weak.lock())
                self->menuWillOpen();
        },
        [weak] {
            if (auto self = weak.lock())
                self->trayHostChanged();
        });
}

// Without a tray the panel's menu cannot send the listener to the menu bar; the control window
// (opening the application again) takes its place.
void Helper::trayHostChanged() {
    // The lyrics panel's menu-bar option follows whether a tray can show the status item. The
    // stderr note is printed at most once a run, and only when a control window can stand in.
    bool host = m_statusMenu.hostAvailable();
    desktopLyrics().view().setMenuBarShown(host);
    if (!host && !m_trayAbsenceSaid && m_services.makeControlWindow) {
        m_trayAbsenceSaid = true;
        std::fprintf(stderr, "mirn: no tray shows the status item on this desktop; opening the "
                             "application again shows its control window\n");
    }
}

void Helper::applicationActivated() {
    MIRN_ASSERT_MAIN_THREAD();
    // Once a window exists, activation only brings it forward. Otherwise the menu is rebuilt
    // before the control window opens.
    if (m_windowMade)
        return m_desktop->showWindow();
    menuWillOpen();
    m_statusMenu.openControls();
}

// The status menu follows the outputs and the sound server in both editions; the page hears of
// them while it asks to.
void Helper::followOutputs() {
    AudioDevice::observeOutputs([weak = weakSelf()] {
        auto self = weak.lock();
        if (!self)
            return;
        self->refreshMenu();
        // Before the window exists this reaches the do-nothing shell, so the call is harmless.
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
    m_playback.stop();
    updateMenuLyrics();
    refreshMenu();
}

void Helper::quit() {
    MIRN_ASSERT_MAIN_THREAD();
    m_services.application.terminate();
}

void Helper::tick() {
    MIRN_ASSERT_MAIN_THREAD();
    // Ticks are skipped entirely while the exit sequence runs, or while the site link is waiting
    // for a site to be chosen.
    if (m_site.quitting() || m_site.waitingForSite())
        return;
    if (m_edition.hasWindow && uptime() - m_lastDesktopCheck >= desktopCheckInterval) {
        m_lastDesktopCheck = uptime();
        m_desktop->connect();
    }
    if (now() - m_lastKernelCheck >= kernelCheckInterval) {
        m_lastKernelCheck = now();
        m_playback.engine().refreshPlaybackKernel();
    }
    m_playback.takeSnapshot();
    // The ack is set to the latest command sequence before reporting, so the report acknowledges
    // it. A non-empty track picks the playing report interval (0.5 s rather than 10 s in the
    // helper edition).
    m_playback.state()["ack"] = m_site.sequence();
    m_site.renewIfDue();
    m_site.reportStateIfDue(m_playback.state(), !m_playback.engine().track().empty());
    m_site.poll();
    finishTick();
    publishMediaState();
}

// Playback stops once the site has been silent for too long (where the edition says so); the
// menu-bar lyrics follow.
void Helper::finishTick() {
    if (m_edition.stopsWhenSiteIsSilent && now() - m_site.lastContact() > silentSiteLimit)
        m_playback.engine().stop();
    updateMenuLyrics();
}

TerminateReply Helper::applicationShouldTerminate() {
    MIRN_ASSERT_MAIN_THREAD();
    // The helper edition has nothing to save, so it terminates at once.
    if (!m_edition.hasWindow)
        return TerminateReply::now;
    // A second request during the exit sequence is answered later again; replyToTermination gives
    // the one real answer.
    if (m_site.quitting())
        return TerminateReply::later;
    // Marking the site link as quitting and stopping the timer keep ticks from running during
    // exit. The sequence is posted so that "later" is returned first.
    m_site.quit();
    if (m_timer)
        m_timer->invalidate();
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
    // The shell calls the continuation once; the do-nothing shell calls it straight away.
    m_desktop->savePlaybackBeforeExit(continuation);
}

void Helper::finishExit() {
    // An empty callback stops output notifications reaching a Helper that is shutting down.
    AudioDevice::observeOutputs({});
    m_playback.engine().stop();
    desktopLyrics().stop();
    m_statusMenu.stopAnimation();
    m_desktop->shutdown();
    // With no registration there is nothing to revoke, so the reply goes out immediately.
    if (!m_site.registered()) {
        replyToTermination();
        return;
    }
    auto weak = weakSelf();
    // The revoke answer and the 3 s timer race each other. Whichever comes first replies, and the
    // flag in replyToTermination makes the second call do nothing.
    m_site.revoke([weak](int, const Json&) {
        if (auto self = weak.lock())
            self->replyToTermination();
    });
    m_services.mainQueue.postAfter(revokeAtExitLimit, [weak] {
        if (auto self = weak.lock())
            self->replyToTermination();
    });
}

void Helper::replyToTermination() {
    // Guards against replying to the termination request twice.
    if (m_desktopTerminationReplied)
        return;
    m_desktopTerminationReplied = true;
    m_services.application.replyToApplicationShouldTerminate(true);
}

void Helper::applicationWillTerminate() {
    MIRN_ASSERT_MAIN_THREAD();
    // The timer is stopped first so that no tick runs against parts being torn down.
    // m_desktopLyrics is checked directly so the panel is not created just to be stopped.
    if (m_timer)
        m_timer->invalidate();
    m_desktop->shutdown();
    if (m_desktopLyrics)
        m_desktopLyrics->stop();
    m_statusMenu.stopAnimation();
    m_playback.engine().stop();
    m_site.close();
    m_mediaPlayer.reset();
    m_statusMenu.remove();
}

DesktopLyricsController& Helper::desktopLyrics() {
    // The controller is made lazily on first use. Its callbacks hold the Helper weakly; once it is
    // gone they answer an empty frame and "paused".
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
