#pragma once

#include "desktop/web/WebWindow.h"
#include "platform/Json.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace mirn {

// The desktop features the shell hands page requests to: downloads, the updater, local files
// and the library. Each is one call; an unset call does nothing, and an unset file road answers
// "文件请求无效。".
struct DesktopFeatures {
    // Downloads: the page's job messages, the job list, and the end of a site's downloads.
    std::function<void(const Json& message)> downloadsReceive;
    std::function<void()> downloadsPublish;
    std::function<void()> downloadsStop;
    // The page's update commands, and the end of the updater with the shell.
    std::function<void(const std::string& command)> updaterReceive;
    std::function<void()> updaterStop;
    // Local files handed to the application: their descriptors for the page.
    std::function<Json(const std::vector<std::filesystem::path>& files)> localFilesAccept;
    std::function<void(const Json& body, BridgeReply reply)> localFilesRead;
    std::function<void(const Json& body, BridgeReply reply)> libraryReceive;
    // The URL of a playing file's kept cover, by the id the page was given; empty when unknown.
    std::function<std::string(const std::string& id)> coverArtUrl;
};

// What the features are given once the shell's window exists: the window, and the call that
// hands the updater's state to the page. Both live as long as the features.
struct DesktopFeatureContext {
    WebWindow& window;
    std::function<void(const Json& state)> publishUpdates;
};

// Where the shell gets its features: made once its window is there, or features that need
// neither the window nor the shell, as they are.
class DesktopFeatureSource {
public:
    using Maker = std::function<DesktopFeatures(const DesktopFeatureContext&)>;

    DesktopFeatureSource() = default;
    DesktopFeatureSource(DesktopFeatures ready) : m_ready(std::move(ready)) {}
    DesktopFeatureSource(Maker make) : m_make(std::move(make)) {}

    DesktopFeatures make(const DesktopFeatureContext& context) const {
        return m_make ? m_make(context) : m_ready;
    }

private:
    DesktopFeatures m_ready;
    Maker m_make;
};

} // namespace mirn
