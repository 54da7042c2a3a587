#pragma once

#include "app/DesktopShell.h"
#include "desktop/web/DesktopFeatures.h"
#include "desktop/web/GlassHost.h"
#include "desktop/web/WebWindow.h"
#include "platform/HttpSession.h"
#include "platform/SerialQueue.h"

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirn {

// Makes the shell's window with the shell as its delegate.
using WebWindowFactory =
    std::function<std::unique_ptr<WebWindow>(WebWindowDelegate&, const WebWindowSetup&)>;

// The desktop edition's web window: the service's client page loaded from the bundle under the
// selected site's origin, the bridge between that page and the native side, and the rules for
// what the web view may load. Main thread only; the helper core owns it.
class DesktopWeb final : public DesktopShell, private WebWindowDelegate {
public:
    DesktopWeb(const DesktopShellServices& services, std::shared_ptr<DesktopShellClient> client,
               const WebWindowFactory& makeWindow, const DesktopFeatureSource& features = {},
               bool auxiliary = false);
    ~DesktopWeb() override;

    // True only when the application bundle's Info dictionary holds the boolean true under
    // "MirnDesktopApp". Read once, on first use, and kept for the process.
    static bool enabled();
    // The tags of the View menu's status line and of the site menu's current site.
    static constexpr int statusLineTag = 900;
    static constexpr int currentSiteTag = 901;

    // The built-in sites, the IPv6 site first.
    static const std::array<std::string, 2>& sites();
    // One of the built-in sites, exactly as listed.
    static bool isSite(const std::string& site);
    static const std::vector<std::string>& clientPages();

    // DesktopShell
    void start() override;
    void connect() override;
    void openLocalFiles(const std::vector<std::filesystem::path>& files) override;
    void savePlaybackBeforeExit(std::function<void()> continuation) override;
    void shutdown() override;
    void siteChanged() override;
    void unavailable() override;
    void localTransport(const std::string& action, const std::string& track) override;
    void publishSettings(bool force) override;
    void audioOutputsChanged() override;
    void showWindow() override { show(); }
    void clearApplicationCache() override;
    void siteMenuWillOpen() override;
    void paintSiteItems(MenuModel& items) const override;
    std::optional<std::string> sandboxNote() const override;
    std::string coverArtUrl(const std::string& id) const override;

    // Cache and network tools, and clipboard images for the page's chat.
    void cacheStorage(bool clear);
    void publishCache(std::optional<std::uint64_t> bytes, std::optional<std::uint64_t> before,
                      bool cleared);
    // The bytes the folders take, not following links, over at most 100 000 entries; nothing
    // when that cannot be known (a link on the way to a folder, an unreadable entry).
    static std::optional<std::uint64_t>
    webCacheBytes(const std::vector<std::filesystem::path>& folders);
    void diagnoseNetwork();
    void pasteChatImage(bool requireImage);

    void reconnect();
    void open(const std::string& path);
    void openLocal(const std::string& url);
    std::optional<std::string> clientHTML(const std::string& name) const;
    // Admits exactly this load of `html` under `url` and starts it.
    void loadClientDocument(const std::string& html, const std::string& url);
    void navigate(const std::string& section);
    void deliverLocalFiles();
    void receiveSettingsCommand(const std::string& command);
    bool trusted(const std::optional<std::string>& url) const;
    // The client page test: trusted, with the path "/netease.html".
    bool isClientPage(const std::optional<std::string>& url) const;
    double glassTransparency() const;
    void setGlassTransparency(double value);
    // Puts the glass host back to hidden and empty and the window to its default opaque
    // background for the desktop's appearance.
    void refreshGlass();
    const GlassHost& glass() const { return m_glass; }
    // The updater's publish function.
    void publishUpdates(const Json& state);

    // Menu actions.
    void back() { navigate("back"); }
    void home() { open("netease.html"); }
    void downloadPage();
    void reload();
    void fullscreen();
    void chooseConnection();
    void openSettings();
    void showAbout();
    void pasteFromMenu();

    // Called once the window has closed for good.
    std::function<void()> onClose;

    const std::string& status() const { return m_status; }
    WebWindow& window() { return *m_window; }
    WebWindowDelegate& delegate() { return *this; }
    bool resident() const { return m_resident; }
    bool localAudioReady() const { return m_localAudioReady; }
    const std::string& delivered() const { return m_delivered; }
    bool busy() const { return m_busy; }
    bool closing() const { return m_closing; }
    const std::vector<std::filesystem::path>& pendingAudioFiles() const {
        return m_pendingAudioFiles;
    }

private:
    // WebWindowDelegate
    void receiveMessage(const std::string& handler, const FrameFacts& frame,
                        const Json& body) override;
    void receiveReplyMessage(const std::string& handler, const FrameFacts& frame, const Json& body,
                             BridgeReply reply) override;
    NavigationPolicy decideNavigation(const NavigationAction& action) override;
    NavigationPolicy decideResponse(const NavigationResponse& response) override;
    void requestNewWindow(const NavigationAction& action) override;
    bool allowsFileChooser(const std::optional<FrameFacts>& frame,
                           const std::optional<SecurityOrigin>& origin) override;
    bool allowsMediaCapture(const std::optional<FrameFacts>& frame, const SecurityOrigin& origin,
                            bool microphone, bool camera) override;
    void navigationStarted() override;
    void navigationFinished() override;
    void traceStartup();
    void navigationFailed(bool cancelled) override;
    void webProcessTerminated() override;
    bool windowShouldClose() override;
    void windowDidChangeKey() override { publishSettings(false); }
    void windowDidEnterFullScreen() override { publishSettings(false); }
    void windowDidExitFullScreen() override;
    void appearanceChanged() override { publishSettings(true); }
    void menuWillOpen() override;
    void siteChooserWillOpen() override { checkSiteAvailability(SiteMenu::chooser); }
    void accessibilityDisplayChanged() override;
    void updateTick() override;

    void receiveDesktopMessage(const Json& body);
    void receivePageCommand(const std::string& command);
    void receiveTheme(const Json& body);
    bool acceptsBridgeFrame(const FrameFacts& frame) const;
    NavigationPolicy decideTrustedNavigation(const std::string& url, bool linkActivated);
    NavigationPolicy cancelNavigation(const NavigationAction& action);
    bool matchesSiteOrigin(const SecurityOrigin& origin) const;
    void finishHandoff(const std::string& code, const ScriptOutcome& outcome);
    void setStatus(const std::string& text);
    void show();
    void chooseSite(bool startup, const std::string& reason);
    void endSiteChoice(int response, const std::string& site, bool startup);
    void probeSite(const std::string& site, bool startup);
    void probeEnded(const std::string& site, bool startup, bool ok);
    // The menus that list the sites, once opened: repainted whenever a check ends.
    enum class SiteMenu : unsigned { window = 1, status = 2, chooser = 4 };
    void checkSiteAvailability(SiteMenu menu);
    void startAvailabilityChecks();
    void availabilityChecked(const std::string& site, bool ok);
    void paintSiteMenu(SiteMenu menu);
    MenuModel chooserSites() const;
    void endSiteFlow();
    MenuModel mainMenu();
    // `f` run on the shell, with whatever the caller passes, when the shell still exists.
    template <typename F> auto weakly(F f) {
        return [weak = std::weak_ptr<DesktopWeb*>(m_self), f = std::move(f)](auto&&... arguments) {
            if (auto self = weak.lock())
                f(**self, std::forward<decltype(arguments)>(arguments)...);
        };
    }
    std::unique_ptr<HttpSession> makeSession(HttpSessionConfiguration configuration);
    void deliverChatImage(bool requireImage, const ScriptOutcome& context);

    DesktopShellServices m_services;
    std::shared_ptr<DesktopShellClient> m_client;
    bool m_auxiliary;
    std::unique_ptr<WebWindow> m_window;
    // Made once the window is; they go before it.
    DesktopFeatures m_features;
    std::string m_status = "正在连接…";
    bool m_closing = false;
    bool m_busy = false;
    std::string m_delivered;
    double m_lastRepair = 0;
    bool m_selectingSite = false;
    bool m_promptedUnavailable = false;
    bool m_siteSheetShown = false;
    std::shared_ptr<HttpSession> m_probeSession;
    std::shared_ptr<HttpTask> m_probe;
    std::map<std::string, bool> m_siteAvailability;
    std::map<std::string, double> m_siteCheckedAt;
    std::map<std::string, std::shared_ptr<HttpSession>> m_availabilitySessions;
    unsigned m_availabilityMenus = 0;
    std::optional<std::string> m_localNavigation;
    bool m_resident = false;
    bool m_localAudioReady = false;
    bool m_startupBegun = false;
    bool m_localStartup = false;
    std::vector<std::filesystem::path> m_pendingAudioFiles;
    bool m_hideAfterFullscreen = false;
    std::string m_lastSettings;
    std::unique_ptr<Timer> m_updateTimer;
    bool m_cacheCleaning = false;
    // This desktop has no native glass: the host stays hidden and refuses layouts.
    static constexpr bool nativeGlass = false;
    GlassHost m_glass{nativeGlass, false};
    // Cache measurements run here, away from the main thread.
    SerialQueue m_utilityQueue;
    // Completions and timers hold this weakly: they do nothing once the shell is gone.
    std::shared_ptr<DesktopWeb*> m_self;
};

} // namespace mirn
