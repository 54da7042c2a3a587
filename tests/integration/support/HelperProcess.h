#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace mirn::testing {

// The real program, started from one of the built bundles with its own empty configuration
// folder. Needs the hermetic environment (display, D-Bus, site hosts).
class HelperProcess {
public:
    // `bundleName` names a built bundle, or is the absolute path of a bundle elsewhere.
    explicit HelperProcess(const std::string& bundleName,
                           const std::vector<std::string>& arguments = {});
    ~HelperProcess();

    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    pid_t pid() const { return m_pid; }
    bool running();
    // Waits for the process to end by itself; answers its exit status, or -1 after `limit`.
    int wait(std::chrono::milliseconds limit);
    // Sends SIGTERM and waits; answers the exit status, or -1 when it had to be killed.
    int stop();
    // The shared objects the process has mapped, one path per line.
    std::string mappedLibraries() const;
    // The environment the process was started with (after any start of its own in place).
    std::vector<std::string> environment() const;
    // Private memory that no file backs (RssAnon), in KiB; -1 when the process is gone.
    long privateMemoryKb() const;

private:
    pid_t m_pid = -1;
    std::filesystem::path m_home;
};

// Polls `done` every 20 ms until it answers true or `limit` passes.
template <typename Predicate> bool eventually(Predicate done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace mirn::testing
