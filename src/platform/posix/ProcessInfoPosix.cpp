/*
 * Gives a process's command name, the first line of /proc/<pid>/comm, or nothing for a
 * non-positive pid, an unreadable file, an empty name or invalid UTF-8.
 */
#include "platform/Json.h"
#include "platform/ProcessInfo.h"

#include <fstream>

namespace mirn {

std::optional<std::string> processCommandName(std::int64_t pid) {
    if (pid <= 0)
        return std::nullopt;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!std::getline(comm, name) || name.empty() || !json::isValidUtf8(name))
        return std::nullopt;
    return name;
}

} // namespace mirn
