// The program's built-in self-tests, run from the bundle as a user would.
#include "support/Command.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

namespace mirn::testing {
namespace {

CommandOutcome runHelper(const std::string& arguments,
                         const std::string& bundle = "Brackel音频 Helper.app") {
    // The bundle path is single-quoted because bundle names hold spaces and non-ASCII text.
    // `arguments` stays unquoted so the shell splits it into words. Discarding stderr leaves only
    // stdout in the output.
    std::string command = std::string("'") + MIRN_BUNDLES_DIR + "/" + bundle +
                          "/Contents/MacOS/MirnAudioHelper' " + arguments + " 2>/dev/null";
    return runCommand(command);
}

TEST(SelfTestModesTest, PrintOneResultLineAndExitWithItsStatus) {
    struct Case {
        std::string arguments;
        std::string firstLine;
        int status;
    };
    // Each mode's whole stdout must be one line ending in a newline. The last case shows a stray
    // leading word being ignored, and only the first recognised mode running when two are given.
    for (const auto& c : std::vector<Case>{
             {"--self-test-loading-deadlines",
              "PASS source and exclusive-device deadlines, bounded total load; no network or "
              "audio playback started\n",
              0},
             {"--self-test-cache-options",
              "PASS libmpv accepts disk-cache-off and 32/8 MiB packet budgets; no playback, "
              "network or audio device initialization\n",
              0},
             {"--self-test",
              "PASS Core Audio enumeration (2 outputs) and invalid-device rejection; no playback "
              "or device switch\n",
              0},
             {"--self-test-menu-lyrics",
              "PASS menu lyrics timing, backward seek, stale track and stop reset; no playback or "
              "network started\n",
              0},
             {"--self-test-launch-links",
              "PASS launch URL allowlist, duplicate/unknown parameters and non-launch actions "
              "rejected; no application/network started\n",
              0},
             {"extra --self-test-loading-deadlines --self-test",
              "PASS source and exclusive-device deadlines, bounded total load; no network or "
              "audio playback started\n",
              0},
         }) {
        auto outcome = runHelper(c.arguments);
        // Exact equality also rules out any further output after the result line.
        EXPECT_EQ(outcome.output, c.firstLine) << c.arguments;
        EXPECT_EQ(outcome.status, c.status) << c.arguments;
    }
}

// The web-view modes need the desktop module: they pass from the desktop bundle only.
TEST(SelfTestModesTest, WebViewModesRunFromTheDesktopBundle) {
    const std::pair<std::string, std::string> modes[] = {
        {"--self-test-local-document",
         "PASS bundled WK document preserves selected API origin, path, query and trusted native "
         "bridge; no remote page loaded\n"},
        {"--self-test-local-audio",
         "PASS real WK local request/reply, complete lyrics, paused clock, stale-track/unknown "
         "rejection, background continuity and stop reset; no server, audio or visible window\n"},
        {"--self-test-playback-save",
         "PASS real WK pre-exit save, 800ms timeout and exactly-once completion; no network, "
         "storage changes, playback or visible window\n"},
        {"--self-test-desktop-window",
         "PASS integrated traffic lights, opaque window/WebKit backing, internal glass compositing "
         "and close-to-menu residency; no window shown, network or audio playback started\n"},
    };
    for (const auto& [mode, line] : modes) {
        // From the desktop bundle, each web-view mode must pass.
        auto outcome = runHelper(mode, "Brackel电台.app");
        EXPECT_EQ(outcome.output, line) << mode;
        EXPECT_EQ(outcome.status, 0) << mode;
        auto helper = runHelper(mode);
        // rfind at position 0 returning 0 means the output starts with "FAIL ". From the helper
        // bundle, each mode must fail with status 1.
        EXPECT_EQ(helper.output.rfind("FAIL ", 0), 0u) << helper.output;
        EXPECT_EQ(helper.status, 1) << mode;
    }
}

TEST(SelfTestModesTest, FloatingLyricsWritesLegiblePreviews) {
    auto outcome = runHelper("--self-test-floating-lyrics");
    EXPECT_EQ(outcome.status, 0);
    std::vector<std::string> lines;
    std::string line;
    // Splits stdout on newlines; text after the final newline is not kept.
    for (char c : outcome.output) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // Expects four preview file paths, then the result line.
    ASSERT_EQ(lines.size(), 5u) << outcome.output;
    EXPECT_EQ(lines.back(), "PASS floating lyric offscreen drawing and persistent bilingual "
                            "selection; no network, playback, windows shown or user settings "
                            "changed");
    for (int i = 0; i < 4; ++i) {
        std::error_code error;
        // Each of the first four lines is a path, and each file must exceed 2000 bytes.
        EXPECT_GT(std::filesystem::file_size(lines[i], error), 2000u) << lines[i];
    }
}

} // namespace
} // namespace mirn::testing
