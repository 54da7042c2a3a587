/*
 * Reads the kernel's procfs files for the first playback substream of one ALSA PCM and pulls
 * numbers out of their "key: value" lines. A file starting with "closed" means no process has the
 * substream open.
 */
#include "platform/pulse/AlsaCardStatus.h"

#include <fstream>
#include <sstream>
#include <string>

namespace mirn::alsa {

namespace {
// Card 1 and device 3 give <procRoot>/card1/pcm3p/sub0/<name>.
std::filesystem::path substreamFile(const PcmLocation& pcm, const char* name) {
    return pcm.procRoot / ("card" + std::to_string(pcm.card)) /
           ("pcm" + std::to_string(pcm.device) + "p") / "sub0" / name;
}

std::optional<std::string> readFile(const std::filesystem::path& file) {
    std::ifstream stream(file);
    if (!stream)
        return std::nullopt;
    std::stringstream contents;
    contents << stream.rdbuf();
    return contents.str();
}

// The number after "<key>" and a colon on the line that starts with it.
std::optional<long long> field(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Only the first line starting with the key counts, even when its value does not parse;
        // stoll skips spaces and stops at the first non-digit, so "rate: 48000 (48000/1)" gives
        // 48000.
        if (line.rfind(key, 0) != 0)
            continue;
        auto colon = line.find(':', key.size());
        if (colon == std::string::npos)
            return std::nullopt;
        try {
            return std::stoll(line.substr(colon + 1));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool isClosed(const std::string& text) {
    return text.rfind("closed", 0) == 0;
}
} // namespace

std::optional<std::int32_t> owner(const PcmLocation& pcm) {
    auto status = readFile(substreamFile(pcm, "status"));
    if (!status)
        return std::nullopt;
    if (isClosed(*status))
        return -1;
    auto pid = field(*status, "owner_pid");
    // A pid that is zero, negative or beyond int32 counts as unreadable rather than as a closed
    // PCM.
    if (!pid || *pid <= 0 || *pid > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(*pid);
}

std::optional<double> openRate(const PcmLocation& pcm) {
    auto parameters = readFile(substreamFile(pcm, "hw_params"));
    if (!parameters || isClosed(*parameters))
        return std::nullopt;
    auto rate = field(*parameters, "rate");
    return rate && *rate > 0 ? std::optional<double>(static_cast<double>(*rate)) : std::nullopt;
}

} // namespace mirn::alsa
