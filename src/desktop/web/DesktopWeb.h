#pragma once

#include "app/DesktopShell.h"

#include <memory>

namespace mirn {

// The desktop edition's web window. FIXME: the window and its page arrive with the web shell;
// until then the shell keeps its client and services and answers what the helper core asks
// without showing anything.
class DesktopWeb final : public DesktopShell {
public:
    DesktopWeb(const DesktopShellServices& services, std::shared_ptr<DesktopShellClient> client);

    // True only when the application bundle's Info dictionary holds the boolean true under
    // "MirnDesktopApp". Read once, on first use, and kept for the process.
    static bool enabled();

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

private:
    DesktopShellServices m_services;
    std::shared_ptr<DesktopShellClient> m_client;
};

} // namespace mirn
