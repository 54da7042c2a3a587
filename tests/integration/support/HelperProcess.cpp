/*
 * Starts the bundle's MirnAudioHelper with posix_spawn in a fresh temporary home whose config
 * folder replaces XDG_CONFIG_HOME, then follows the child by its pid. Once wait or stop has reaped
 * the child, m_pid becomes -1, so later calls answer -1 and the destructor's stop does nothing
 * before the home folder is removed. The memory, environment and library readers read the /proc
 * files for that pid.
 */
#include "support/HelperProcess.h"

#include "support/ChildProcess.h"

#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace mirn::testing {

HelperProcess::HelperProcess(const std::string& bundleName,
                             const std::vector<std::string>& arguments) {
    // mkdtemp fills in the six X characters in place, in this local buffer.
    char pattern[] = "/tmp/mirn-helper-home.XXXXXX";
    m_home = ::mkdtemp(pattern);
    std::filesystem::path bundle = std::filesystem::path(MIRN_BUNDLES_DIR) / bundleName;
    std::string executable = (bundle / "Contents/MacOS/MirnAudioHelper").string();
    std::vector<std::string> environment;
    // Every inherited variable is kept except XDG_CONFIG_HOME, so the child sees only the one that
    // points into m_home.
    for (char** entry = environ; *entry; ++entry)
        if (std::string(*entry).rfind("XDG_CONFIG_HOME=", 0) != 0)
            environment.emplace_back(*entry);
    environment.push_back("XDG_CONFIG_HOME=" + (m_home / "config").string());
    std::vector<char*> envp;
    // The pointers refer into `environment`'s strings, which stay alive until posix_spawn has
    // returned.
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> words{executable};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // posix_spawn uses the path as given, with no PATH search.
    if (posix_spawn(&m_pid, executable.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        throw std::runtime_error("cannot start " + executable);
}

HelperProcess::~HelperProcess() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(m_home, ignored);
}

bool HelperProcess::running() {
    if (m_pid <= 0)
        return false;
    return ::waitpid(m_pid, nullptr, WNOHANG) == 0;
}

int HelperProcess::wait(std::chrono::milliseconds limit) {
    int status = 0;
    // eventually polls every 20 ms, and -1 answers both no child and a child still running after
    // `limit`.
    if (m_pid <= 0 ||
        !eventually([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, limit))
        return -1;
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int HelperProcess::stop() {
    if (m_pid <= 0)
        return -1;
    int status = stopChild(m_pid, std::chrono::seconds(10));
    m_pid = -1;
    return status;
}

long HelperProcess::privateMemoryKb() const {
    std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("RssAnon:", 0) == 0)
            return std::stol(line.substr(8));
    return -1;
}

std::vector<std::string> HelperProcess::environment() const {
    std::ifstream file("/proc/" + std::to_string(m_pid) + "/environ");
    std::vector<std::string> entries;
    // /proc environ ends each entry with a NUL byte.
    for (std::string entry; std::getline(file, entry, '\0');)
        entries.push_back(entry);
    return entries;
}

std::string HelperProcess::mappedLibraries() const {
    std::ifstream maps("/proc/" + std::to_string(m_pid) + "/maps");
    std::stringstream contents;
    contents << maps.rdbuf();
    return contents.str();
}

} // namespace mirn::testing
