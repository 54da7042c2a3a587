/*
 * Checks the C binding that loads libmpv at run time. Opening a path that is not a complete libmpv
 * returns null and leaves nothing mapped. Close and free accept null arguments. An idle player
 * with null video and audio outputs drains its queued events with reason -1, reports its idle
 * property, and rejects unknown options and commands with negative results. Each test opens its
 * own player and closes it at the end.
 */
#include "BuildSettings.h"
#include "audio/mirn_mpv.h"

#include <dlfcn.h>
#include <fstream>
#include <gtest/gtest.h>

namespace mirn {
namespace {

// The system libmpv under the build's multiarch directory; the tests that follow assert that it
// opens.
const std::string systemLibmpv = std::string(build::multiarchLibraryDirectory) + "/libmpv.so.2";

bool stillLoaded(const std::string& path) {
    // RTLD_NOLOAD returns a handle only when the library is already mapped and never loads it; the
    // reference it takes is dropped again, so the check leaves the count as it was.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

TEST(MpvBindingTest, OpenFailsCleanlyForWhatIsNotLibmpv) {
    auto notALibrary = ::testing::TempDir() + "not-a-library.so";
    std::ofstream(notALibrary) << "plain text";
    for (const std::string& path : {std::string("/nonexistent/libmpv.so.2"), notALibrary,
                                    std::string(MIRN_PARTIAL_MPV_PATH)}) {
        // Every path must give null and must not remain mapped afterwards, so a failed open has to
        // unload whatever it loaded.
        EXPECT_EQ(mirn_mpv_open(path.c_str()), nullptr) << path;
        EXPECT_FALSE(stillLoaded(path)) << path;
    }
}

TEST(MpvBindingTest, NullArgumentsDoNothing) {
    mirn_mpv_close(nullptr);
    auto* player = mirn_mpv_open(systemLibmpv.c_str());
    ASSERT_NE(player, nullptr) << "libmpv is a build dependency";
    mirn_mpv_free(player, nullptr);
    mirn_mpv_close(player);
}

TEST(MpvBindingTest, AnIdlePlayerHasNoEvents) {
    auto* player = mirn_mpv_open(systemLibmpv.c_str());
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(mirn_mpv_option(player, "vo", "null"), 0);
    ASSERT_EQ(mirn_mpv_option(player, "ao", "null"), 0);
    ASSERT_EQ(mirn_mpv_option(player, "idle", "yes"), 0);
    ASSERT_GE(mirn_mpv_initialize(player), 0);
    // The starting values are not the expected ones, so the checks below show that mirn_mpv_event
    // really wrote both outputs.
    int error = 1, reason = 5;
    int event;
    // Drains the queue until it returns zero; each event read must carry reason -1.
    while ((event = mirn_mpv_event(player, &error, &reason)) != 0)
        EXPECT_EQ(reason, -1) << "event " << event;
    EXPECT_EQ(reason, -1);
    EXPECT_EQ(error, 0);
    // An option set after initialization still reports failure as a negative number.
    EXPECT_LT(mirn_mpv_option(player, "no-such-option", "1"), 0);
    char* idle = mirn_mpv_get(player, "idle-active");
    ASSERT_NE(idle, nullptr);
    EXPECT_STREQ(idle, "yes");
    mirn_mpv_free(player, idle);
    const char* bad[] = {"no-such-command", nullptr};
    EXPECT_LT(mirn_mpv_command(player, bad), 0);
    mirn_mpv_close(player);
}

} // namespace
} // namespace mirn
