#pragma once

#include "platform/Json.h"

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace mirn {

// The desktop edition's web window. FIXME: the window and its page arrive with the web shell;
// this object carries the operations and callbacks the helper core uses, and does nothing with
// them yet.
class DesktopWeb {
public:
    using Credentials = std::pair<std::string, bool>;

    DesktopWeb(std::function<std::string()> origin, std::function<Credentials()> credentials,
               std::function<void()> repair, std::function<void(const std::string&)> selectSite)
        : m_origin(std::move(origin)), m_credentials(std::move(credentials)),
          m_repair(std::move(repair)), m_selectSite(std::move(selectSite)) {}

    // True only when the application bundle's Info dictionary holds the boolean true under
    // "MirnDesktopApp". Read once, on first use, and kept for the process.
    static bool enabled();

    std::function<Json()> readSettings;
    std::function<void(const std::string&)> settingsAction;
    std::function<Json(const std::string& path, const Json& body)> audioRequest;
    std::function<void()> audioDisconnected;
    std::function<void()> authorizationReady;
    bool hideAfterFullscreen = false;

    void start() {}
    void connect() { ++m_connectCount; }
    void openLocalFiles(const std::vector<std::filesystem::path>&) {}
    void savePlaybackBeforeExit(std::function<void()> continuation) { continuation(); }
    void shutdown() { m_shutDown = true; }
    void siteChanged() {}
    void unavailable() {}
    void localTransport(const std::string&, const std::string&) {}
    void publishSettings(bool) {}
    void audioOutputsChanged() { ++m_outputChanges; }
    int outputChanges() const { return m_outputChanges; }

    int connectCount() const { return m_connectCount; }
    bool isShutDown() const { return m_shutDown; }

private:
    std::function<std::string()> m_origin;
    std::function<Credentials()> m_credentials;
    std::function<void()> m_repair;
    std::function<void(const std::string&)> m_selectSite;
    int m_connectCount = 0;
    bool m_shutDown = false;
    int m_outputChanges = 0;
};

} // namespace mirn
