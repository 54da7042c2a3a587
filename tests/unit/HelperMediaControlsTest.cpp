/*
 * Tests Helper::mediaState, the state offered to system media controls. It follows browser-start
 * and browser-progress commands from poll replies. Play/pause and track skipping turn on only once
 * a poll reply says paired, and seeking never does. An engine track whose load failed shows as
 * stopped.
 */
#include "unit/HelperTestFixture.h"

namespace mirn::testing {
namespace {

using Status = MediaPlayerState::Status;

Json commandsReply(bool paired, Json commands) {
    return {{"paired", paired}, {"commands", std::move(commands)}};
}

TEST_F(HelperTest, MediaControlsFollowTheBrowserClockAndWorkOnceReallyPaired) {
    launch();
    EXPECT_EQ(helper->mediaState(), MediaPlayerState{}) << "nothing plays: stopped, no track";
    registerAs("token-1", "12345678");
    // Registered, but the reply says paired false. The browser commands still set the track, the
    // title, playing, a 269 s length in microseconds and a position near 12 s, allowing a
    // tolerance because the clock keeps moving.
    answer(pollPath, 200,
           commandsReply(
               false,
               {{{"sequence", 1}, {"action", "browser-start"}, {"track", "b1"}, {"title", "晴天"}},
                {{"sequence", 2},
                 {"action", "browser-progress"},
                 {"track", "b1"},
                 {"position", 12},
                 {"duration", 269},
                 {"paused", false},
                 {"clockMode", "event"}}}));
    auto state = helper->mediaState();
    EXPECT_EQ(state.status, Status::playing);
    EXPECT_EQ(state.trackId, "b1");
    EXPECT_EQ(state.title, "晴天");
    EXPECT_EQ(state.lengthMicroseconds, 269'000'000);
    EXPECT_NEAR(double(state.positionMicroseconds), 12e6, 0.5e6);
    EXPECT_FALSE(state.canPlayPause) << "the site takes no transport before the code is claimed";
    EXPECT_FALSE(state.canSeek);

    answer(pollPath, 200, commandsReply(true, Json::array()));
    state = helper->mediaState();
    EXPECT_TRUE(state.canPlayPause && state.canGoNext && state.canGoPrevious);
    EXPECT_FALSE(state.canSeek) << "neither road can seek";
}

TEST_F(HelperTest, MediaControlsShowAnEngineTrackThatFailedAsStopped) {
    // Only a missing library path is given, so the load below cannot start playback.
    libmpvLocations = {"/nonexistent/libmpv.so.2"};
    launch();
    registerAs("token-1", "12345678");
    answer(pollPath, 200,
           commandsReply(true, {{{"sequence", 1},
                                 {"action", "load"},
                                 {"track", "t1"},
                                 {"title", "测试"},
                                 {"path", "/api/drive/native/stream/" + std::string(32, 'a')},
                                 {"position", 0}}}));
    // After 250 ms the failed load shows its track and title, but with status stopped.
    queue.advance(std::chrono::milliseconds(250));
    auto state = helper->mediaState();
    EXPECT_EQ(state.trackId, "t1");
    EXPECT_EQ(state.title, "测试");
    EXPECT_EQ(state.status, Status::stopped);
}

} // namespace
} // namespace mirn::testing
