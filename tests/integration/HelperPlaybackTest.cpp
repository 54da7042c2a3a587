// The helper core in process with its real parts — libcurl against the site double, real
// libmpv, the GLib main loop — on an ideal in-memory output device.
#include "fakes/FakeAudioSystem.h"
#include "fakes/FakeStatusItem.h"
#include "support/InProcessHelper.h"
#include "support/RunLoop.h"
#include "support/SiteDoubleProcess.h"

#include <gtest/gtest.h>

namespace mirn::testing {
namespace {

using namespace std::chrono_literals;

// The stream path the load command sends; the test passes it to the helper and never reads it
// back.
const std::string streamPath = "/api/drive/native/stream/abcdefghijklmnopqrstuvwxyz012345";

// Members are built in declaration order, so `site` and `audio` already exist when `run` is built
// with a setup lambda that uses them; `item` stays null until the helper calls the status item
// factory.
class HelperPlaybackTest : public ::testing::Test {
protected:
    HelperPlaybackTest()
        : run([this](HelperServices& services) {
              // Polls are held one second and streams last sixty seconds, so each of the sixty
              // one-second lyric lines sent below falls inside the stream.
              site.control("POST", "native/settings",
                           R"({"pollHoldMs": 1000, "streamSeconds": 60})");
              // A single output device with id 1, also made the default, so the helper has exactly
              // one device to pick.
              audio.deviceList.push_back({{1, "null-dac", "Null DAC", true}});
              audio.defaultId = 1;
              // The destructor undoes this with null arguments, and only after the helper has
              // quit.
              AudioDevice::install(&audio, &services.defaults);
              // `item` points into the object this factory hands to the helper, so the test body
              // can dereference it only once the helper has made its status item.
              services.makeStatusItem = [this] {
                  auto status = std::make_unique<FakeStatusItem>();
                  item = status.get();
                  return status;
              };
          }),
          helper(run.helper) {}
    ~HelperPlaybackTest() override {
        // The helper quits before the fake audio system is uninstalled, so it cannot reach the
        // fake while it is being taken away.
        run.quit();
        AudioDevice::install(nullptr, nullptr);
    }

    // Returns the last state the site double recorded for this helper's code; it is null while no
    // registration with that code has a state, so callers check `is_object`.
    Json lastState() {
        for (const auto& registration : site.control("GET", "native/registrations"))
            if (registration["code"] == helper->code())
                return registration["lastState"];
        return nullptr;
    }

    SiteDoubleProcess site;
    FakeAudioSystem audio;
    FakeStatusItem* item = nullptr;
    InProcessHelper run;
    // A reference into `run`, so it always names whatever helper `run` holds.
    std::shared_ptr<Helper>& helper;
};

TEST_F(HelperPlaybackTest, QueuedLoadAndLyricsPlayAndTheMenuShowsTheCurrentLine) {
    // The helper registers asynchronously, and its code stays empty until registration is done.
    ASSERT_TRUE(runLoopUntil([&] { return !helper->code().empty(); }, 10s));
    auto code = helper->code();
    site.control("POST", "native/claim", Json{{"code", code}}.dump());
    Json lines = Json::array();
    // Sixty lines, one per second from 0 to 59, so any position in the sixty-second stream has a
    // line.
    for (int second = 0; second < 60; ++second)
        lines.push_back({{"time", second}, {"text", "第" + std::to_string(second) + "秒"}});
    // Load has sequence 1 and lyrics have sequence 2, both for track "song"; playback starts
    // unpaused at second 3.
    site.control(
        "POST", "native/commands",
        Json{{"code", code},
             {"commands",
              {{{"sequence", 1},
                {"action", "load"},
                {"track", "song"},
                {"title", "测试"},
                {"path", streamPath},
                {"position", 3},
                {"paused", false}},
               {{"sequence", 2}, {"action", "lyrics"}, {"track", "song"}, {"lines", lines}}}}}
            .dump());

    Json reported;
    ASSERT_TRUE(runLoopUntil(
        [&] {
            reported = lastState();
            // Waits until the report says playing; on timeout the last report is printed with the
            // failure.
            return reported.is_object() && reported["status"] == "playing";
        },
        15s))
        << reported.dump();
    EXPECT_EQ(reported["ack"], 2) << "the report acknowledges the last command taken";
    EXPECT_EQ(reported["track"], "song");
    EXPECT_EQ(reported["exclusive"], true);

    // The result is not asserted: if no line arrives within three seconds, the equality check
    // below fails instead.
    runLoopUntil([&] { return !helper->currentLyric().empty(); }, 3s);
    // The position and the expected line are taken together right after the wait, so both refer to
    // nearly the same second of playback.
    double position = helper->state()["position"];
    auto expected = helper->lyrics().line("song", position);
    ASSERT_TRUE(expected);
    EXPECT_GE(position, 3) << "playback started at the requested position";
    EXPECT_EQ(helper->currentLyric(), *expected);
    // The menu is opened as a user would open it before it is searched for the current line and
    // the title.
    item->menuWillOpen();
    EXPECT_TRUE(findMenuItem(item->menu, *expected)) << "the menu shows the current line";
    EXPECT_TRUE(findMenuItem(item->menu, "测试"));
}

} // namespace
} // namespace mirn::testing
