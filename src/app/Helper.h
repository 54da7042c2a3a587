#pragma once

#include "app/DesktopShell.h"
#include "app/EditionPolicy.h"
#include "app/PlaybackRouting.h"
#include "app/SiteLink.h"
#include "app/StatusMenu.h"
#include "audio/Engine.h"
#include "lyrics/BrowserLyricClock.h"
#include "lyrics/DesktopLyricsController.h"
#include "lyrics/MenuLyricTimeline.h"
#include "platform/Alert.h"
#include "platform/Application.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/HttpSession.h"
#include "platform/Json.h"
#include "platform/MainQueue.h"
#include "platform/MediaPlayer.h"
#include "platform/MenuModel.h"
#include "platform/StatusItem.h"
#include "platform/Url.h"
#include "site/SiteCommands.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirn {

// What the helper needs from the platform. Everything here outlives the Helper.
struct HelperServices {
    MainQueue& mainQueue;
    Clock& clock;
    Defaults& defaults;
    Application& application;
    std::function<std::unique_ptr<HttpSession>(HttpSessionConfiguration)> makeSession;
    std::function<std::unique_ptr<StatusItem>()> makeStatusItem;
    std::function<void(const std::string&)> copyText;
    std::function<void(const std::string&)> openUrl;
    // Runs a modal alert; answers the index of the chosen button.
    std::function<int(const Alert&)> runAlert;
    // A bundle resource by name and extension.
    std::function<std::optional<std::filesystem::path>(const std::string&, const std::string&)>
        resource;
    // Opens a script in the desktop's terminal; answers why it could not, or nothing.
    std::function<std::optional<std::string>(const std::filesystem::path&)> openInTerminal;
    // Set in the desktop edition: makes the web shell from the desktop module.
    DesktopShellFactory makeDesktopShell;
    // Why a bundle that asks for the desktop edition runs as the helper edition (its module is
    // missing or broken); said once at start-up. Empty otherwise.
    std::string desktopProblem;
    // The floating lyrics panel's window; without one the panel stays offscreen.
    DesktopLyricsController::PanelFactory makeLyricPanel;
    // The desktop's media controls; without them the helper is simply not listed there.
    std::function<std::unique_ptr<MediaPlayer>(MediaPlayerCommands)> makeMediaPlayer;
    // The window that stands in for the tray where the desktop has none.
    StatusMenu::ControlWindowFactory makeControlWindow;
    // Where the engine looks for libmpv.
    std::vector<std::filesystem::path> libmpvLocations = standardLibmpvLocations();
};

// The tray agent: a coordinator of owned parts — playback routing (`PlaybackRouting`: the engine,
// the lyric timeline, the browser clock), the link to the site (`SiteLink`) and the status menu
// with its lyric views — under the edition's policy, driven from one repeating tick. Main thread
// only. Created shared so that every callback handed out can hold it weakly.
class Helper final : public ApplicationDelegate, public std::enable_shared_from_this<Helper> {
public:
    static std::shared_ptr<Helper> create(HelperServices services);
    ~Helper() override;

    // Application delegate.
    void applicationDidFinishLaunching() override;
    TerminateReply applicationShouldTerminate() override;
    void applicationWillTerminate() override;
    void applicationOpenUrls(const std::vector<std::string>& urls) override;
    void applicationActivated() override;
    void menuWillOpen();

    void stop();
    void quit();
    void tick();

    // Server link.
    void registerWithSite();
    void transport(const std::string& action);
    void reset();
    void clearRegistration(bool preserveBrowser);

    // Native audio requests: the page's local road (desktop edition).
    Json localAudio(const std::string& path, const Json& body);
    static const Json& capabilities();

    // Status menu and settings.
    void refreshMenu();
    void applyDesktopSetting(const std::string& command);
    // The status menu's output-rate line for a state snapshot, if it has one.
    static std::optional<std::string> rateLine(const Json& state);
    Json desktopSettings();
    void openMaintenanceScript(const std::string& name);
    void installerError(const std::string& message);
    void updateMenuLyrics();
    bool menuLyricsEnabled() const;
    DesktopLyricFrame lyricFrame() const;
    bool playbackPaused() const;
    // What the desktop's media controls show now.
    MediaPlayerState mediaState() const;
    const std::string& currentLyric() const { return m_statusMenu.line(); }

    // Site origin and launch links.
    static std::optional<std::string> launchOrigin(const std::string& url);
    void showLaunchMenu();
    Url origin() const;
    void selectSite(const std::string& origin);
    void selectDesktopSite(const std::string& origin);

    // Read-only views for the menu backend and for tests.
    const MenuModel& menu() const { return m_statusMenu.menu(); }
    const std::string& token() const { return m_site.token(); }
    bool pollInFlight() const { return m_site.pollInFlight(); }
    const std::string& code() const { return m_site.code(); }
    bool paired() const { return m_site.paired(); }
    std::int64_t sequence() const { return m_site.sequence(); }
    const std::string& networkError() const { return m_site.networkError(); }
    double stateTransportMs() const { return m_site.stateTransportMs(); }
    std::int64_t epoch() const { return m_site.epoch(); }
    const Json& state() const { return m_playback.state(); }
    bool desktopQuitting() const { return m_site.quitting(); }
    const std::optional<std::string>& pendingLaunchOrigin() const { return m_pendingLaunchOrigin; }
    std::size_t pendingAudioFiles() const { return m_pendingAudioFiles.size(); }
    Engine& engine() { return m_playback.engine(); }
    const MenuLyricTimeline& lyrics() const { return m_playback.lyrics(); }
    const BrowserLyricClock& browserClock() const { return m_playback.browserClock(); }
    std::int64_t localSequence() const { return m_localSequence; }
    // The window's shell; nothing in the helper edition.
    DesktopShell* desktop() { return m_windowMade ? m_desktop.get() : nullptr; }
    DesktopLyricsController& desktopLyrics();

private:
    explicit Helper(HelperServices services);

    Uptime uptime() const { return m_services.clock.uptime(); }
    Date now() const { return m_services.clock.now(); }
    std::weak_ptr<Helper> weakSelf() { return weak_from_this(); }

    // Start-up and termination.
    class ShellClient;
    void createDesktopShell();
    void reportDesktopProblem();
    void createStatusItem();
    void trayHostChanged();
    void followOutputs();
    void startTickTimer();
    void runExitSequence();
    void finishExit();
    void replyToTermination();

    // Tick steps.
    void finishTick();

    // Site link.
    SiteLink::Owner siteLinkOwner();
    void registrationCleared(bool preserveBrowser);
    bool canTransport() const;

    // Native audio internals.
    void routeCommand(const site::Command& command, PlaybackRouting::Road road);
    Json localOutputs(const Json& body);
    Json localStatus();
    Json localCommand(const Json& body);
    double uptimeSeconds() const { return uptimeInSeconds(uptime()); }

    // Status menu internals.
    MenuModel buildMenu();
    MenuItem entry(std::string title, void (Helper::*action)() = nullptr);
    MenuItem connectionLine();
    MenuItem siteMenu();
    std::string errorText() const;
    void copyCode();
    void openRecords();
    void toggleMenuLyrics();
    // An item carrying `value`; choosing it calls `action` with that value.
    template <typename Value, typename Action>
    MenuItem valueEntry(std::string title, Value value, Action action);
    MenuModel floatingLyricsMenu();
    MenuModel outputDeviceMenu();
    MenuModel maintenanceMenu();
    void selectDevice(const std::string& uid);
    void toggleFloatingLyrics();
    void toggleFloatingLock();
    void selectFloatingLines(std::int64_t mode);
    void selectFloatingFont(std::int64_t size);
    void resetFloatingPosition();
    void clearDesktopCache();
    void openBrew();
    void installMpv();
    void clearAudioCache();
    void cleanMpv();
    bool confirm(const Alert& alert);
    void createMediaPlayer();
    void publishMediaState();

    HelperServices m_services;
    const EditionPolicy m_edition;

    PlaybackRouting m_playback;
    StatusMenu m_statusMenu;
    std::unique_ptr<DesktopLyricsController> m_desktopLyrics;
    std::unique_ptr<MediaPlayer> m_mediaPlayer;
    std::unique_ptr<Timer> m_timer;
    // The page asked to hear of output changes.
    bool m_pageFollowsOutputs = false;
    Date m_lastKernelCheck{};
    std::optional<std::string> m_pendingLaunchOrigin;
    // The window's shell once made; until then, and always in the helper edition, one that does
    // nothing.
    std::unique_ptr<DesktopShell> m_desktop = std::make_unique<NoDesktopShell>();
    bool m_windowMade = false;
    // The missing tray has been reported (once a run).
    bool m_trayAbsenceSaid = false;
    std::vector<std::filesystem::path> m_pendingAudioFiles;
    Uptime m_lastDesktopCheck{};
    bool m_desktopTerminationReplied = false;
    std::int64_t m_localSequence = 0;
    std::int64_t m_localStateVersion = 0;
    // Last, so that it goes first: what it calls back into outlives it.
    SiteLink m_site;
};

} // namespace mirn
