#pragma once

#include "app/RunMode.h"

#include <filesystem>
#include <string>

namespace mirn {

// Runs one built-in self-test and prints its single "PASS …" or "FAIL …" line. Answers the exit
// status: 0 after PASS, 1 after FAIL.
int runSelfTest(const RunMode& mode);

namespace selftest {
// Print "PASS <line>" or "FAIL <line>" and answer the exit status.
int pass(const std::string& line);
int fail(const std::string& line);
// The web-view modes, run in the desktop module in a window that is never shown.
int localDocument();
int localAudio();
int desktopWindow();
int playbackSave();
// The update self-test with a package and its manifest.
int updates(const std::filesystem::path& archive, const std::filesystem::path& manifest);
} // namespace selftest

} // namespace mirn
