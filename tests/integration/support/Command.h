#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace mirn::testing {

struct CommandOutcome {
    std::string output; // what it printed on standard output
    int status = -1;    // its exit status, -1 when it did not exit
};

// Runs `command` through the shell and collects what it printed.
inline CommandOutcome runCommand(const std::string& command) {
    CommandOutcome outcome;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return outcome;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe))
        outcome.output += buffer.data();
    int status = ::pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// What `command` printed, without the line ends at its end.
inline std::string commandOutput(const std::string& command) {
    auto output = runCommand(command).output;
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

// What `command` printed, line by line, without the line ends.
inline std::vector<std::string> commandLines(const std::string& command) {
    std::vector<std::string> lines;
    auto output = runCommand(command).output;
    for (std::size_t start = 0; start < output.size();) {
        auto end = output.find('\n', start);
        lines.push_back(output.substr(start, end == std::string::npos ? end : end - start));
        start = end == std::string::npos ? output.size() : end + 1;
    }
    return lines;
}

} // namespace mirn::testing
