#pragma once

#include "platform/Json.h"

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace mirn::testing {

// The site double as a child process, listening on both built-in origins. Needs the hermetic
// environment (it binds the site ports on loopback and uses its certificate).
class SiteDoubleProcess {
public:
    SiteDoubleProcess();
    ~SiteDoubleProcess();

    SiteDoubleProcess(const SiteDoubleProcess&) = delete;
    SiteDoubleProcess& operator=(const SiteDoubleProcess&) = delete;

    // Installs a canned answer (see the control API of tools/sitedouble).
    void script(const Json& answer);
    // Every request the double has seen, oldest first.
    Json requests();
    // Requests whose path (with query) starts with `prefix`.
    Json requestsTo(const std::string& prefix);
    void reset();
    // A control call under "/__double/", answered as JSON.
    Json control(const std::string& method, const std::string& command,
                 const std::string& body = {});

    // A request to the standard origin, answered as JSON (discarded when not JSON).
    Json fetch(const std::string& method, const std::string& path, const std::string& body,
               const std::vector<std::string>& headers);
    // The bearer token of a new registration that an account has claimed.
    std::string pairedToken();

    const std::filesystem::path& recordFile() const { return m_recordFile; }

private:
    pid_t m_pid = -1;
    std::filesystem::path m_directory;
    std::filesystem::path m_recordFile;
};

} // namespace mirn::testing
