#pragma once

#include "platform/ProcessInfo.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace mirn::testing {

// The parent and the start time (in clock ticks since boot) of a process; zeros when it is gone.
inline std::pair<pid_t, unsigned long long> parentAndStart(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size())
        return {0, 0};
    // After the command's name: state, parent, …, and the start time 20 fields on.
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> values;
    for (std::string field; fields >> field;)
        values.push_back(field);
    if (values.size() < 20)
        return {0, 0};
    return {static_cast<pid_t>(std::stol(values[1])), std::stoull(values[19])};
}

// The newest live WebKit web process started below this process, directly or through the
// sandbox's bubblewrap.
inline std::optional<pid_t> webProcess() {
    std::optional<pid_t> newest;
    unsigned long long newestStart = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            processCommandName(std::stoll(name)) != "WebKitWebProces")
            continue;
        pid_t pid = std::stoi(name);
        auto [parent, start] = parentAndStart(pid);
        for (pid_t up = parent; up > 1; up = parentAndStart(up).first)
            if (up == ::getpid()) {
                if (!newest || start >= newestStart)
                    newest = pid, newestStart = start;
                break;
            }
    }
    return newest;
}

} // namespace mirn::testing
