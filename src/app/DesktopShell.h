#pragma once

#include "platform/Alert.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/HttpSession.h"
#include "platform/Json.h"
#include "platform/MainQueue.h"
#include "platform/MenuModel.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mirn {

// What the desktop shell asks of the helper core. The shell holds it shared, the helper behind
// it weakly: once the helper is gone every call does nothing and answers its "gone" value.
// Main thread only.
class DesktopShellClient {
public:
    // The pairing code and whether the site says it has been claimed.
    using Credentials = std::pair<std::string, bool>;

    virtual ~DesktopShellClient() = default;
    // The selected site's origin; empty once the helper is gone.
    virtual std::string origin() = 0;
    virtual Credentials credentials() = 0;
    // Drops the registration (keeping the browser clock) and registers again.
    virtual void repair() = 0;
    virtual void selectSite(const std::string& origin) = 0;
    virtual Json readSettings() = 0;
    virtual void settingsAction(const std::string& command) = 0;
    // The page's local road of native audio; answers the reply for the page.
    virtual Json audioRequest(const std::string& path, const Json& body) = 0;
    virtual void audioDisconnected() = 0;
    virtual void authorizationReady() = 0;
    // The page started a navigation: its subscription to output changes ends with it.
    virtual void removeOutputObserver() = 0;
    // The main menu's "显示Tavrin" and "退出Tavrin".
    virtual void openRecords() = 0;
    virtual void quit() = 0;
    // The sites' availability marks changed: the status menu shows them again.
    virtual void siteMarksChanged() {}
};

// The desktop edition's web window and everything behind it, as the helper core sees it. Lives in
// the desktop module; the helper edition never loads one. Main thread only.
class DesktopShell {
public:
    virtual ~DesktopShell() = default;
    // Probes the saved site or asks the user for one.
    virtual void start() = 0;
    // Hands the pairing code to the page when it changed or is due again.
    virtual void connect() = 0;
    virtual void openLocalFiles(const std::vector<std::filesystem::path>& files) = 0;
    // Asks the page to save its playback position, then calls `continuation` exactly once.
    virtual void savePlaybackBeforeExit(std::function<void()> continuation) = 0;
    virtual void shutdown() = 0;
    virtual void siteChanged() = 0;
    // The selected site stopped answering.
    virtual void unavailable() = 0;
    // A transport press (the floating panel's buttons) for the page's own player.
    virtual void localTransport(const std::string& action, const std::string& track) = 0;
    virtual void publishSettings(bool force) = 0;
    virtual void audioOutputsChanged() = 0;
    // Brings the window to the front (the status menu's "显示电台").
    virtual void showWindow() = 0;
    // Asks the user, then clears the web caches (the status menu's cache item).
    virtual void clearApplicationCache() = 0;
    // The status menu is opening: the sites' availability is checked where it is stale.
    virtual void siteMenuWillOpen() {}
    // Marks the site items (represented by their site) with their availability.
    virtual void paintSiteItems(MenuModel& items) const { (void)items; }
    // The "file://" URL of the cover the page's file player named by `id` (kept when the page read
    // the file's details); empty when there is none.
    virtual std::string coverArtUrl(const std::string& id) const {
        (void)id;
        return {};
    }
    // The status menu's diagnostic line when the page runs without the web process sandbox.
    virtual std::optional<std::string> sandboxNote() const { return std::nullopt; }
};

// The helper edition's shell: there is no window, and every call does nothing (saving before
// exit goes straight on).
class NoDesktopShell final : public DesktopShell {
public:
    void start() override {}
    void connect() override {}
    void openLocalFiles(const std::vector<std::filesystem::path>&) override {}
    void savePlaybackBeforeExit(std::function<void()> continuation) override { continuation(); }
    void shutdown() override {}
    void siteChanged() override {}
    void unavailable() override {}
    void localTransport(const std::string&, const std::string&) override {}
    void publishSettings(bool) override {}
    void audioOutputsChanged() override {}
    void showWindow() override {}
    void clearApplicationCache() override {}
};

// What the platform gives a shell. Everything here outlives the shell.
struct DesktopShellServices {
    MainQueue& mainQueue;
    Clock& clock;
    Defaults& defaults;
    std::function<void(const std::string&)> openUrl;
    std::function<int(const Alert&)> runAlert;
    // "<Resources>/<subdirectory>/<name>.<extension>" when the bundle has it.
    std::function<std::optional<std::filesystem::path>(
        const std::string& name, const std::string& extension, const std::string& subdirectory)>
        resource;
    // A new HTTP session; the platform's own when unset.
    std::function<std::unique_ptr<HttpSession>(HttpSessionConfiguration)> makeSession;
};

// Makes the shell for a client; bound to the platform's services by the entry point.
using DesktopShellFactory =
    std::function<std::unique_ptr<DesktopShell>(std::shared_ptr<DesktopShellClient>)>;

// A document loaded as the client page for a self-test, and the script run in it.
struct PageProbeRequest {
    std::string baseUrl;
    std::string document;
    // Run as an async function once `delay` has passed since the load began.
    std::string script;
    std::chrono::milliseconds delay;
    // The whole probe, load included.
    std::chrono::milliseconds limit;
};

struct PageProbe {
    // False when the limit passed first.
    bool finished = false;
    bool failed = false;
    Json value;
    // The page counted as the client page for the bridge.
    bool trusted = false;
};

// The desktop module's one C entry point, "mirn_desktop_module", answers this record.
struct DesktopModuleEntry {
    // The build the module comes from; a module whose stamp differs is not used.
    const char* stamp;
    std::unique_ptr<DesktopShell> (*create)(const DesktopShellServices& services,
                                            std::shared_ptr<DesktopShellClient> client);
    // For the self-test modes, in a window that is never shown: a page probe, and the window
    // layout check, which answers its failure line or nothing.
    PageProbe (*probePage)(const DesktopShellServices& services,
                           std::shared_ptr<DesktopShellClient> client,
                           const PageProbeRequest& request);
    std::optional<std::string> (*checkWindow)(const DesktopShellServices& services,
                                              std::shared_ptr<DesktopShellClient> client);
    // Saving playback before exit through a real page: its failure line or nothing.
    std::optional<std::string> (*checkPlaybackSave)(const DesktopShellServices& services,
                                                    std::shared_ptr<DesktopShellClient> client,
                                                    const std::string& clientUrl);
};

// The status line (and the start-up alert) when the desktop edition's resources are missing.
inline constexpr const char* desktopResourcesMissing = "应用内界面资源缺失，请重新安装完整应用。";

inline constexpr const char* desktopModuleEntryName = "mirn_desktop_module";
inline constexpr const char* desktopModuleFileName = "libMirnDesktop.so";

} // namespace mirn
