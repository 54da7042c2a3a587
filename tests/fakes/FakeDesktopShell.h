#pragma once

#include "app/DesktopShell.h"

#include <map>
#include <memory>

namespace mirn::testing {

// A desktop shell that remembers what the helper asked of it and lets the test speak for the
// page through the client it was given. Saving before exit completes at once.
class FakeDesktopShell final : public DesktopShell {
public:
    explicit FakeDesktopShell(std::shared_ptr<DesktopShellClient> client)
        : client(std::move(client)) {}

    void start() override { ++starts; }
    void connect() override { ++connects; }
    void openLocalFiles(const std::vector<std::filesystem::path>& files) override {
        openedFiles = files;
    }
    void savePlaybackBeforeExit(std::function<void()> continuation) override {
        ++saves;
        continuation();
    }
    void shutdown() override { shutDown = true; }
    void siteChanged() override { ++siteChanges; }
    void unavailable() override { ++unavailableCount; }
    void localTransport(const std::string& action, const std::string& track) override {
        transports.emplace_back(action, track);
    }
    void publishSettings(bool) override { ++settingsPublished; }
    void audioOutputsChanged() override { ++outputChanges; }
    void showWindow() override { ++windowShown; }
    void clearApplicationCache() override { ++cacheClears; }
    void siteMenuWillOpen() override { ++siteMenuOpens; }
    // Marks every site item as available, the way the real shell titles it.
    void paintSiteItems(MenuModel& items) const override {
        for (auto& item : items) {
            item.mark = MenuItem::Mark::available;
            item.title = "可用 · " + item.title;
        }
    }

    std::optional<std::string> sandboxNote() const override { return unsandboxed; }
    std::string coverArtUrl(const std::string& id) const override {
        auto found = covers.find(id);
        return found == covers.end() ? std::string() : found->second;
    }

    std::shared_ptr<DesktopShellClient> client;
    std::optional<std::string> unsandboxed;
    // The covers the shell keeps, by id.
    std::map<std::string, std::string> covers;
    int starts = 0;
    int connects = 0;
    int saves = 0;
    int siteChanges = 0;
    int unavailableCount = 0;
    int settingsPublished = 0;
    int outputChanges = 0;
    int windowShown = 0;
    int cacheClears = 0;
    int siteMenuOpens = 0;
    bool shutDown = false;
    std::vector<std::filesystem::path> openedFiles;
    std::vector<std::pair<std::string, std::string>> transports;
};

} // namespace mirn::testing
