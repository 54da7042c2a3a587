// Registering the bundles with the desktop, inside the hermetic home.
#include "support/Command.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace mirn::testing {
namespace {

TEST(DesktopEntriesTest, BothEditionsClaimTheLinkSchemeAndTheHelperHandlesIt) {
    auto data = std::filesystem::path(::testing::TempDir()) / "desktop-entries-data";
    // Entries from an earlier run would satisfy the existence checks below, so the data folder is
    // emptied before the install script runs.
    std::filesystem::remove_all(data);
    // The same prefix goes before the install script and before xdg-mime, so both write and read
    // this temporary data folder and not the user's own.
    std::string environment = "XDG_DATA_HOME='" + data.string() + "' ";
    runCommand(environment + "'" MIRN_SOURCE_DIR "/tools/install/install-desktop-entries' '" +
               MIRN_BUNDLES_DIR + "' 2>&1");
    auto helperEntry = data / "applications" / "brackel.MirnAudioHelper.desktop";
    auto desktopEntry = data / "applications" / "brackel.MirnRecords.desktop";
    ASSERT_TRUE(std::filesystem::exists(helperEntry));
    ASSERT_TRUE(std::filesystem::exists(desktopEntry));
    std::stringstream helperText;
    helperText << std::ifstream(helperEntry).rdbuf();
    EXPECT_NE(helperText.str().find("MimeType=x-scheme-handler/brackel-audio;"), std::string::npos);
    // The helper's Exec line must end in its executable inside the bundle, quoted, and be followed
    // by %U so an opened link is passed to it.
    EXPECT_NE(helperText.str().find("/Contents/MacOS/MirnAudioHelper\" %U"), std::string::npos);
    std::stringstream desktopText;
    desktopText << std::ifstream(desktopEntry).rdbuf();
    for (const char* type : {"audio/mpeg;", "audio/flac;", "audio/ogg;", "audio/x-wav;",
                             "audio/x-aiff;", "audio/opus;", "audio/x-ms-wma;"})
        EXPECT_NE(desktopText.str().find(type), std::string::npos)
            << "the desktop edition opens " << type;
    // desktop-file-validate prints nothing for files it accepts, so an empty combined output means
    // both entries pass.
    EXPECT_EQ(runCommand("desktop-file-validate '" + helperEntry.string() + "' '" +
                         desktopEntry.string() + "' 2>&1")
                  .output,
              "");
    // Queried under the same data folder, the scheme's default handler must be the helper's entry,
    // followed by the tool's trailing newline.
    EXPECT_EQ(
        runCommand(environment + "xdg-mime query default x-scheme-handler/brackel-audio").output,
        "brackel.MirnAudioHelper.desktop\n");
}

} // namespace
} // namespace mirn::testing
