#pragma once

#include "platform/Json.h"
#include "platform/MenuModel.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mirn {

// Where a bridge message came from, as the web process saw it: never anything page script sets.
struct FrameFacts {
    bool mainFrame = false;
    // The URL of the document in the frame that sent the message.
    std::string requestUrl;
};

// A script run in the page: failed when it threw or could not run; `value` is null when the
// script gave nothing.
struct ScriptOutcome {
    bool failed = false;
    Json value;
};

// Where a navigation goes. The web view cannot always tell a subframe's navigation from the main
// frame's; `unknownFrame` says so and the policy treats it as the strictest reading of both.
enum class NavigationTarget { newWindow, mainFrame, subframe, unknownFrame };

struct NavigationAction {
    std::optional<std::string> url;
    bool linkActivated = false;
    NavigationTarget target = NavigationTarget::mainFrame;
};

enum class NavigationPolicy { cancel, allow, download };

struct NavigationResponse {
    std::string url;
    bool mainFrame = true;
    // The HTTP status; nothing for responses that did not come over HTTP.
    std::optional<int> httpStatus;
    std::string contentDisposition;
    bool canShowMimeType = true;
};

// The security origin of a frame asking for a permission or a file chooser; port 0 is the
// scheme's default.
struct SecurityOrigin {
    std::string protocol;
    std::string host;
    int port = 0;
};

// The answer a page's reply handler gives: a value, or an error message that rejects the page's
// promise. Called exactly once.
struct BridgeReply {
    std::function<void(const Json&)> value;
    std::function<void(const std::string&)> error;
};

// What the clipboard holds for the page's chat: nothing usable, an image converted to PNG, or an
// image its limits (or its decoding) refuse.
struct ClipboardImage {
    enum class Kind { none, png, refused };
    Kind kind = Kind::none;
    std::vector<std::uint8_t> png;
};

// A cookie of the web view's store.
struct WebCookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
    // Seconds since 1970; nothing for a cookie that ends with the session.
    std::optional<std::int64_t> expires;
};

// What the window and its web view report to the shell. Main thread only.
class WebWindowDelegate {
public:
    virtual ~WebWindowDelegate() = default;

    virtual void receiveMessage(const std::string& handler, const FrameFacts& frame,
                                const Json& body) = 0;
    virtual void receiveReplyMessage(const std::string& handler, const FrameFacts& frame,
                                     const Json& body, BridgeReply reply) = 0;

    virtual NavigationPolicy decideNavigation(const NavigationAction& action) = 0;
    virtual NavigationPolicy decideResponse(const NavigationResponse& response) = 0;
    // A request for a new window; no window is ever made for it.
    virtual void requestNewWindow(const NavigationAction& action) = 0;
    // Whether the page's file input may open a chooser; `frame` is nothing when the web view
    // cannot say which frame asked.
    virtual bool allowsFileChooser(const std::optional<FrameFacts>& frame,
                                   const std::optional<SecurityOrigin>& origin) = 0;
    // Whether a capture request may go to the user; `frame` as above.
    virtual bool allowsMediaCapture(const std::optional<FrameFacts>& frame,
                                    const SecurityOrigin& origin, bool microphone, bool camera) = 0;

    virtual void navigationStarted() = 0;
    virtual void navigationFinished() = 0;
    // A failed load; `cancelled` for loads the shell or the user stopped.
    virtual void navigationFailed(bool cancelled) = 0;
    virtual void webProcessTerminated() = 0;

    // The close button, the window manager or Ctrl+W asks to close: false keeps the window.
    virtual bool windowShouldClose() = 0;
    virtual void windowDidChangeKey() = 0;
    virtual void windowDidEnterFullScreen() = 0;
    virtual void windowDidExitFullScreen() = 0;
    // The desktop's light or dark preference changed.
    virtual void appearanceChanged() = 0;
    // The window's primary menu, or the site chooser's pop-up, is about to open.
    virtual void menuWillOpen() = 0;
    virtual void siteChooserWillOpen() = 0;
    // The desktop's contrast (accessibility display) preference changed.
    virtual void accessibilityDisplayChanged() = 0;
    virtual void updateTick() = 0;
};

// The site chooser: its texts, its buttons and the sites of its pop-up (each item's
// `represented` is its site), one of them selected.
struct SiteSheet {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;
    MenuModel sites;
    std::size_t selected = 0;
};

// What the shell sets up a window with.
struct WebWindowSetup {
    // Bridge scripts and handlers are left out for an auxiliary window.
    bool auxiliary = false;
    // Injected at document start into the main frame; empty when the bundle lacks it.
    std::string bridgeScript;
    // Injected at document end into the main frame.
    std::string themeScript;
    // The window's primary menu, with the shell's actions.
    MenuModel menu;
};

// The shell's window and web view. Main thread only.
class WebWindow {
public:
    virtual ~WebWindow() = default;

    // The web view's current URL; nothing before the first load.
    virtual std::optional<std::string> currentUrl() const = 0;
    virtual void loadHtml(const std::string& html, const std::string& baseUrl) = 0;
    // Runs `body` as an async function of the named `arguments` (an object) in the page.
    virtual void callAsync(const std::string& body, const Json& arguments,
                           std::function<void(ScriptOutcome)> done = {}) = 0;
    virtual void evaluate(const std::string& script) = 0;

    // Shows the window, raises it and gives it the focus.
    virtual void present() = 0;
    virtual void orderOut() = 0;
    virtual bool visible() const = 0;
    virtual bool fullscreen() const = 0;
    virtual void toggleFullscreen() = 0;
    // The window has the keyboard focus.
    virtual bool key() const = 0;
    // A dialog is attached to the window.
    virtual bool hasSheet() const = 0;
    // Asks for one folder in the desktop's chooser, modal to the window, its button reading
    // `acceptLabel`. `done` gets nothing when the user cancelled, else the folder's path (empty
    // when the choice has no local path).
    virtual void chooseFolder(const std::string& acceptLabel,
                              std::function<void(std::optional<std::string>)> done) = 0;
    // Asks where to save a file in the desktop's save chooser, modal to the window, `name`
    // preset, folders creatable. `done` gets nothing when the user cancelled, else the path.
    virtual void chooseSaveFile(const std::string& name,
                                std::function<void(std::optional<std::string>)> done) = 0;
    // Ends a shown save chooser as cancelled: its `done` gets nothing.
    virtual void endSaveChooser() = 0;
    // Shows `file` selected in the desktop's file manager.
    virtual void revealFile(const std::filesystem::path& file) = 0;
    // The web view's cookies: all of them, or with `url` those it would send there.
    virtual void cookies(const std::optional<std::string>& url,
                         std::function<void(std::vector<WebCookie>)> done) = 0;
    virtual void setDragStripHidden(bool hidden) = 0;
    // The size of the area the page fills, in logical pixels.
    virtual std::pair<double, double> contentSize() const = 0;
    // The page's paper colour (0…1 each) for the window's background. Light or dark is the
    // desktop's choice (systemDark), never the page's colour.
    virtual void setPaper(double red, double green, double blue) = 0;
    // The desktop prefers dark colours; it asks for high contrast (no transparency).
    virtual bool systemDark() const = 0;
    virtual bool reduceTransparency() const = 0;
    // The application has a focused window.
    virtual bool applicationActive() const = 0;
    virtual void requestAttention() = 0;
    // Rewrites the titles of the menu items with `tag`.
    virtual void setMenuTitle(int tag, const std::string& title) = 0;
    // Gives the menu items with `tag` the mark, mark label and tooltip of `face`.
    virtual void setMenuMark(int tag, const MenuItem& face) = 0;
    // Shows the site chooser modal to the window. `done` gets the index of the button that
    // ended it and the site then selected.
    virtual void showSiteSheet(const SiteSheet& sheet,
                               std::function<void(int response, std::string site)> done) = 0;
    // Repaints the shown chooser's sites (titles, marks, tooltips), keeping the selection.
    virtual void updateSiteSheet(const MenuModel& sites) = 0;
    // Ends a shown chooser as if its button `response` had been pressed.
    virtual void endSiteSheet(int response) = 0;
    // Runs the editing command ("Undo", "Cut", "Copy", "SelectAll") in the web view.
    virtual void editingCommand(const std::string& command) = 0;
    // The folders the web view keeps its network cache and its cache storage in.
    virtual std::vector<std::filesystem::path> cacheFolders() const = 0;
    // Removes the memory, disk and fetch caches of every site (nothing else: cookies and local
    // storage stay), then calls `done`.
    virtual void clearCacheData(std::function<void()> done) = 0;
    // Reads the system clipboard's image (PNG, else TIFF) within the chat's limits.
    virtual ClipboardImage clipboardImage() = 0;
    // Why the page's web process runs without a sandbox of its own; nothing when it runs in one.
    virtual std::optional<std::string> sandboxProblem() const = 0;
    // Ends the window for good: loading stops, the bridge's messages are no longer taken, the
    // window goes; no delegate calls follow.
    virtual void close() = 0;
};

} // namespace mirn
