/*
 * Turns the argument vector into a RunMode: the two update forms must match an exact argument
 * count, then any self-test option found after the executable path wins, and everything else runs
 * the application.
 */
#include "app/RunMode.h"

#include <algorithm>

namespace mirn {

const std::vector<std::string>& selfTestOptions() {
    static const std::vector<std::string> options{
        "--self-test-local-audio",    "--self-test-floating-lyrics",
        "--self-test-menu-lyrics",    "--self-test-launch-links",
        "--self-test-local-document", "--self-test-playback-save",
        "--self-test-desktop-window", "--self-test-loading-deadlines",
        "--self-test-cache-options",  "--self-test",
    };
    return options;
}

RunMode RunMode::from(const std::vector<std::string>& arguments) {
    if (arguments.size() == 3 && arguments[1] == "--radio-apply-update")
        return {Kind::applyUpdate, "", {arguments[2]}};
    if (arguments.size() == 4 && arguments[1] == "--self-test-updates")
        return {Kind::updateSelfTest, "--self-test-updates", {arguments[2], arguments[3]}};
    // Options are tried in list order, so with both --self-test and --self-test-cache-options
    // present the cache test is chosen; the min keeps an empty vector's search empty.
    for (const auto& option : selfTestOptions())
        if (std::find(arguments.begin() + std::min<std::size_t>(1, arguments.size()),
                      arguments.end(), option) != arguments.end())
            return {Kind::selfTest, option, {}};
    return {};
}

} // namespace mirn
