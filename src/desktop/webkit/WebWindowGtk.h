#pragma once

#include "desktop/web/WebWindow.h"
#include "platform/MainQueue.h"

#include <filesystem>
#include <memory>
#include <string>

namespace mirn {

// Where the web view keeps its data and finds the web process extension that reports which frame
// sent a bridge message.
struct WebWindowEnvironment {
    MainQueue& mainQueue;
    // Website data under "<data>/WebKit", caches under "<cache>/WebKit".
    std::filesystem::path dataDirectory;
    std::filesystem::path cacheDirectory;
    std::filesystem::path extensionDirectory;
};

// The shell's window on GTK 3 and WebKitGTK: a client-side decorated window whose page runs under
// a transparent top band holding the window buttons and the primary menu. Main thread only.
class WebWindowGtk final : public WebWindow {
public:
    WebWindowGtk(WebWindowDelegate& delegate, const WebWindowSetup& setup,
                 const WebWindowEnvironment& environment);
    ~WebWindowGtk() override;

    std::optional<std::string> currentUrl() const override;
    void loadHtml(const std::string& html, const std::string& baseUrl) override;
    void callAsync(const std::string& body, const Json& arguments,
                   std::function<void(ScriptOutcome)> done) override;
    void evaluate(const std::string& script) override;
    void present() override;
    void orderOut() override;
    bool visible() const override;
    bool fullscreen() const override;
    void toggleFullscreen() override;
    bool key() const override;
    bool hasSheet() const override;
    void chooseFolder(const std::string& acceptLabel,
                      std::function<void(std::optional<std::string>)> done) override;
    void chooseSaveFile(const std::string& name,
                        std::function<void(std::optional<std::string>)> done) override;
    void endSaveChooser() override;
    void revealFile(const std::filesystem::path& file) override;
    void cookies(const std::optional<std::string>& url,
                 std::function<void(std::vector<WebCookie>)> done) override;
    std::vector<std::filesystem::path> cacheFolders() const override;
    void clearCacheData(std::function<void()> done) override;
    ClipboardImage clipboardImage() override;
    std::optional<std::string> sandboxProblem() const override;
    void setDragStripHidden(bool hidden) override;
    void setPaper(double red, double green, double blue) override;
    bool systemDark() const override;
    bool reduceTransparency() const override;
    std::pair<double, double> contentSize() const override;
    void setMenuMark(int tag, const MenuItem& face) override;
    void showSiteSheet(const SiteSheet& sheet,
                       std::function<void(int response, std::string site)> done) override;
    void updateSiteSheet(const MenuModel& sites) override;
    void endSiteSheet(int response) override;
    bool applicationActive() const override;
    void requestAttention() override;
    void setMenuTitle(int tag, const std::string& title) override;
    void editingCommand(const std::string& command) override;
    void close() override;

    // For the layout self-test and the tests: the toplevel and the web view.
    void* gtkWindow() const;
    void* webView() const;
    // What is wrong with the window's layout and backing, as its failure line; nothing when
    // the page runs under a transparent band with the desktop's close button, fills the content
    // area beside the hidden glass host and the drag strip, and everything under it is opaque.
    std::optional<std::string> layoutProblem() const;
    // Asks the window to close as its close button does; answers whether it closed.
    bool askToClose();
    // The shell decides the web view's navigations.
    bool decidesNavigation() const;
    // Kills the web content process, as a crash would.
    void terminateWebProcess();

    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace mirn
