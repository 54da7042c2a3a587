/*
 * Stands in for a window and its web view in memory: each call is recorded in a public field, and
 * whatever the platform would answer later (scripts, choosers, the site sheet, cache clearing)
 * keeps its callback until the test answers it. Full-screen toggling reports straight to the
 * delegate. One `sheet` flag is shared by the folder chooser, the save chooser and the site sheet.
 * Each sets it on opening and clears it when answered, so `hasSheet` cannot tell which one is up.
 */
#pragma once

#include "desktop/web/WebWindow.h"

#include <map>

namespace mirn::testing {

// A delegate that takes every report and does nothing, for windows tested without a shell.
class IdleWindowDelegate final : public WebWindowDelegate {
public:
    void receiveMessage(const std::string&, const FrameFacts&, const Json&) override {}
    void receiveReplyMessage(const std::string&, const FrameFacts&, const Json&,
                             BridgeReply) override {}
    // Cancels every navigation and response and refuses file choosers and media capture, so a
    // window under test never leaves its page.
    NavigationPolicy decideNavigation(const NavigationAction&) override {
        return NavigationPolicy::cancel;
    }
    NavigationPolicy decideResponse(const NavigationResponse&) override {
        return NavigationPolicy::cancel;
    }
    void requestNewWindow(const NavigationAction&) override {}
    bool allowsFileChooser(const std::optional<FrameFacts>&,
                           const std::optional<SecurityOrigin>&) override {
        return false;
    }
    bool allowsMediaCapture(const std::optional<FrameFacts>&, const SecurityOrigin&, bool,
                            bool) override {
        return false;
    }
    void navigationStarted() override {}
    void navigationFinished() override {}
    void navigationFailed(bool) override {}
    void webProcessTerminated() override {}
    bool windowShouldClose() override { return false; }
    void windowDidChangeKey() override {}
    void windowDidEnterFullScreen() override {}
    void windowDidExitFullScreen() override {}
    void appearanceChanged() override {}
    void accessibilityDisplayChanged() override {}
    void menuWillOpen() override {}
    void siteChooserWillOpen() override {}
    void updateTick() override {}
};

// A window and web view in memory: loads commit at once (the page URL becomes the base URL),
// scripts are recorded and answered by `answerScripts` (or left pending), full screen and focus
// change when asked and report back to the delegate like a window manager would.
class FakeWebWindow final : public WebWindow {
public:
    // One recorded callAsync; `done` is kept unrun so a test can answer the script with any
    // outcome, or never.
    struct Script {
        std::string body;
        Json arguments;
        std::function<void(ScriptOutcome)> done;
    };

    // Keeps a reference to the delegate, so the delegate must outlive the window; `setup` is
    // copied.
    FakeWebWindow(WebWindowDelegate& delegate, const WebWindowSetup& setup)
        : delegate(delegate), setup(setup) {}

    std::optional<std::string> currentUrl() const override { return url; }
    void loadHtml(const std::string& html, const std::string& baseUrl) override {
        loads.push_back({html, baseUrl});
        // The load commits at once: `currentUrl` then reports the base URL, whatever the HTML
        // holds.
        url = baseUrl;
    }
    void callAsync(const std::string& body, const Json& arguments,
                   std::function<void(ScriptOutcome)> done) override {
        scripts.push_back({body, arguments, std::move(done)});
    }
    void evaluate(const std::string& script) override { evaluated.push_back(script); }
    void present() override {
        shown = true;
        ++presents;
    }
    void orderOut() override { shown = false; }
    bool visible() const override { return shown; }
    bool fullscreen() const override { return full; }
    void toggleFullscreen() override {
        // Flips first, then tells the delegate synchronously, so the delegate already sees the new
        // `fullscreen()` value during the callback.
        full = !full;
        if (full)
            delegate.windowDidEnterFullScreen();
        else
            delegate.windowDidExitFullScreen();
    }
    bool key() const override { return focused; }
    bool hasSheet() const override { return sheet; }
    // The chooser stays open (a sheet) until the test answers `folderChoice`.
    void chooseFolder(const std::string& acceptLabel,
                      std::function<void(std::optional<std::string>)> done) override {
        chooserLabels.push_back(acceptLabel);
        sheet = true;
        // The stored answer captures this window and clears the sheet before passing the path on,
        // so a test calls `folderChoice(path)` or `folderChoice(std::nullopt)` while the window
        // lives; calling it twice runs `done` twice.
        folderChoice = [this, done = std::move(done)](std::optional<std::string> path) {
            sheet = false;
            done(std::move(path));
        };
    }
    // The save chooser stays open (a sheet) until the test calls `answerSave`.
    void chooseSaveFile(const std::string& name,
                        std::function<void(std::optional<std::string>)> done) override {
        saveNames.push_back(name);
        sheet = true;
        saveDone = std::move(done);
    }
    // Ending the save chooser is the same as the user cancelling it.
    void endSaveChooser() override { answerSave(std::nullopt); }
    void answerSave(std::optional<std::string> path) {
        // Taking the callback out before running it makes a second answer a no-op, and lets `done`
        // open a new save chooser without that chooser's callback being lost.
        auto done = std::exchange(saveDone, {});
        if (!done)
            return;
        sheet = false;
        done(std::move(path));
    }
    void revealFile(const std::filesystem::path& file) override { revealed.push_back(file); }
    // Answered at once with the whole `cookieJar`, whatever the URL.
    void cookies(const std::optional<std::string>& forUrl,
                 std::function<void(std::vector<WebCookie>)> done) override {
        // A query without a URL is recorded as an empty string.
        cookieQueries.push_back(forUrl.value_or(""));
        done(cookieJar);
    }
    void setDragStripHidden(bool hidden) override { dragStripHidden = hidden; }
    void setPaper(double red, double green, double blue) override { paper = {red, green, blue}; }
    bool systemDark() const override { return prefersDark; }
    bool reduceTransparency() const override { return highContrast; }
    std::pair<double, double> contentSize() const override { return size; }
    // Reports the same `focused` flag as `key()`, so a test cannot make the application active
    // while the window is not key.
    bool applicationActive() const override { return focused; }
    void requestAttention() override { ++attentionRequests; }
    void setMenuTitle(int tag, const std::string& title) override { menuTitles[tag] = title; }
    void setMenuMark(int tag, const MenuItem& face) override { menuMarks[tag] = face; }
    // The chooser stays up until the test picks a site and calls `answerSiteSheet`.
    void showSiteSheet(const SiteSheet& shown,
                       std::function<void(int, std::string)> done) override {
        siteSheets.push_back(shown);
        sheet = true;
        siteSheetDone = std::move(done);
    }
    // Replaces the sites of the most recent sheet, so a sheet must have been shown first.
    void updateSiteSheet(const MenuModel& sites) override { siteSheets.back().sites = sites; }
    void endSiteSheet(int response) override { answerSiteSheet(response); }
    void answerSiteSheet(int response, std::optional<std::size_t> choice = std::nullopt) {
        auto done = std::exchange(siteSheetDone, {});
        if (!done)
            return;
        sheet = false;
        const auto& shown = siteSheets.back();
        // Without a choice, the sheet's own `selected` index is used; with choice 2 the third site
        // is answered. The chosen item must represent a string.
        auto& item = shown.sites.at(choice.value_or(shown.selected));
        done(response, std::get<std::string>(*item.represented));
    }
    void editingCommand(const std::string& command) override { editing.push_back(command); }
    std::vector<std::filesystem::path> cacheFolders() const override { return caches; }
    // Clearing stays pending until the test calls `cacheCleared`.
    void clearCacheData(std::function<void()> done) override {
        ++cacheClears;
        // Each call replaces the pending callback, so the test can finish only the latest clear.
        cacheCleared = std::move(done);
    }
    ClipboardImage clipboardImage() override { return clipboard; }
    std::optional<std::string> sandboxProblem() const override { return unsandboxed; }
    // Only marks the window closed; nothing is reported to the delegate.
    void close() override { closed = true; }

    // The bodies of the scripts run so far that contain `text`.
    std::vector<const Script*> scriptsWith(const std::string& text) const {
        // Pointers into `scripts`, valid only until more scripts are recorded.
        std::vector<const Script*> found;
        for (const auto& script : scripts)
            if (script.body.find(text) != std::string::npos)
                found.push_back(&script);
        return found;
    }

    WebWindowDelegate& delegate;
    WebWindowSetup setup;
    std::optional<std::string> url;
    std::vector<std::pair<std::string, std::string>> loads;
    std::vector<Script> scripts;
    std::vector<std::string> evaluated;
    std::vector<std::string> editing;
    std::vector<std::string> saveNames;
    std::function<void(std::optional<std::string>)> saveDone;
    std::vector<std::filesystem::path> revealed;
    std::vector<WebCookie> cookieJar;
    std::vector<std::string> cookieQueries;
    std::map<int, std::string> menuTitles;
    std::map<int, MenuItem> menuMarks;
    std::vector<SiteSheet> siteSheets;
    std::function<void(int, std::string)> siteSheetDone;
    std::vector<double> paper;
    bool prefersDark = false;
    bool highContrast = false;
    std::pair<double, double> size{1180, 820};
    bool shown = false;
    int presents = 0;
    bool full = false;
    // Drives both `key()` and `applicationActive()`; no method here changes it, so tests set it
    // directly.
    bool focused = false;
    // Set by whichever chooser or sheet opened last, and cleared by the first one answered.
    bool sheet = false;
    bool dragStripHidden = false;
    bool closed = false;
    int attentionRequests = 0;
    std::vector<std::string> chooserLabels;
    std::vector<std::filesystem::path> caches;
    int cacheClears = 0;
    std::function<void()> cacheCleared;
    ClipboardImage clipboard;
    std::optional<std::string> unsandboxed;
    std::function<void(std::optional<std::string>)> folderChoice;
};

} // namespace mirn::testing
