#pragma once

#include "desktop/web/WebWindow.h"

#include <map>

namespace mirn::testing {

// A window and web view in memory: loads commit at once (the page URL becomes the base URL),
// scripts are recorded and answered by `answerScripts` (or left pending), full screen and focus
// change when asked and report back to the delegate like a window manager would.
class FakeWebWindow final : public WebWindow {
public:
    struct Script {
        std::string body;
        Json arguments;
        std::function<void(ScriptOutcome)> done;
    };

    FakeWebWindow(WebWindowDelegate& delegate, const WebWindowSetup& setup)
        : delegate(delegate), setup(setup) {}

    std::optional<std::string> currentUrl() const override { return url; }
    void loadHtml(const std::string& html, const std::string& baseUrl) override {
        loads.push_back({html, baseUrl});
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
        full = !full;
        if (full)
            delegate.windowDidEnterFullScreen();
        else
            delegate.windowDidExitFullScreen();
    }
    bool key() const override { return focused; }
    bool hasSheet() const override { return sheet; }
    void setDragStripHidden(bool hidden) override { dragStripHidden = hidden; }
    void setPaper(double red, double green, double blue, bool isDark) override {
        paper = {red, green, blue};
        dark = isDark;
    }
    bool systemDark() const override { return false; }
    bool reduceTransparency() const override { return false; }
    bool applicationActive() const override { return focused; }
    void requestAttention() override { ++attentionRequests; }
    void setMenuTitle(int tag, const std::string& title) override { menuTitles[tag] = title; }
    void editingCommand(const std::string& command) override { editing.push_back(command); }
    void close() override { closed = true; }

    // The bodies of the scripts run so far that contain `text`.
    std::vector<const Script*> scriptsWith(const std::string& text) const {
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
    std::map<int, std::string> menuTitles;
    std::vector<double> paper;
    bool dark = false;
    bool shown = false;
    int presents = 0;
    bool full = false;
    bool focused = false;
    bool sheet = false;
    bool dragStripHidden = false;
    bool closed = false;
    int attentionRequests = 0;
};

} // namespace mirn::testing
