// Real libmpv decoding real streams from the site double, on an ideal in-memory device held
// through libmpv's "null" output.
#include "BuildSettings.h"
#include "audio/Engine.h"
#include "fakes/FakeAudioSystem.h"
#include "fakes/FakeMainQueue.h"
#include "fakes/MemoryDefaults.h"
#include "support/HelperProcess.h"
#include "support/SiteDoubleProcess.h"

#include <gtest/gtest.h>

namespace mirn::testing {
namespace {

using namespace std::chrono_literals;

const std::string streamPath = "/api/drive/native/stream/abcdefghijklmnopqrstuvwxyz012345";
// Loads the system's libmpv from the multiarch library directory given by the build settings, not
// a copy that ships with the tests.
const std::string systemLibmpv = std::string(build::multiarchLibraryDirectory) + "/libmpv.so.2";

// Each test gets its own site double process, fake audio system and in-memory defaults. The
// constructor installs the fakes before any test body builds an Engine, and the destructor
// installs nulls to undo this.
class EngineIntegrationTest : public ::testing::Test {
protected:
    EngineIntegrationTest() {
        // The only device there is, made the default by its id 7 below; the playback test expects
        // its "Null DAC" name as the snapshot's device and its 44100 Hz as outputRate.
        audio.deviceList.push_back({{7, "null-dac", "Null DAC", true}, "usb", -1, 44100});
        audio.defaultId = 7;
        AudioDevice::install(&audio, &defaults);
        // Tests pass this token with each command; the playback test checks that it reaches the
        // stream request as a Bearer Authorization header.
        token = site.pairedToken();
    }
    ~EngineIntegrationTest() override { AudioDevice::install(nullptr, nullptr); }

    void streamSeconds(double seconds) {
        // Sets the length of the stream the site double serves, through its control endpoint.
        site.control("POST", "native/settings", Json{{"streamSeconds", seconds}}.dump());
    }

    Json load(bool paused = false) const {
        // Sequence 1 is what the first report's ack must echo; the load starts at position 0 and
        // plays unless asked to be paused.
        return {{"action", "load"},   {"sequence", 1}, {"track", "t1"},   {"title", "测试音"},
                {"path", streamPath}, {"position", 0}, {"paused", paused}};
    }

    // Takes snapshots until `done` holds for one, and answers that snapshot.
    template <typename Predicate>
    Json snapshotUntil(Engine& engine, Predicate done, std::chrono::milliseconds limit = 10s) {
        // Captured by reference, so the last snapshot taken is answered even when eventually gives
        // up at the limit; callers then assert on it and print its dump.
        Json state;
        eventually(
            [&] {
                state = engine.snapshot();
                return done(state);
            },
            limit);
        return state;
    }

    static bool hasStatus(const Json& state, const char* status) {
        return state["status"] == status;
    }

    SiteDoubleProcess site;
    FakeAudioSystem audio;
    MemoryDefaults defaults;
    std::string token;
};

TEST_F(EngineIntegrationTest, PlaysAStreamOnTheExclusiveDevice) {
    streamSeconds(30);
    // Built on the real system clock, so its timers run in real time; the timeout tests pass a
    // FakeMainQueue instead.
    Engine engine({systemClock(), defaults, {systemLibmpv}});
    engine.apply(load(), build::standardSiteOrigin, token);
    // apply sets "loading" before it returns; on failure the engine's error text is printed.
    ASSERT_EQ(engine.status(), "loading") << engine.error();
    auto state = snapshotUntil(engine, [](const Json& s) { return hasStatus(s, "playing"); });
    ASSERT_EQ(state["status"], "playing") << state.dump();
    EXPECT_EQ(state["exclusive"], true);
    // The stream's own rate and the device's differ, and the snapshot reports both.
    EXPECT_EQ(state["sourceRate"], 48000.0);
    EXPECT_EQ(state["outputRate"], 44100.0);
    EXPECT_EQ(state["device"], "Null DAC");
    EXPECT_EQ(state["paused"], false);
    EXPECT_EQ(state["ack"], 1);
    // The snapshot has exactly 14 keys, so adding or removing a field breaks this check.
    EXPECT_EQ(state.size(), 14u);
    auto streams = site.requestsTo(streamPath);
    ASSERT_FALSE(streams.empty());
    EXPECT_EQ(streams[0]["headers"]["Authorization"], "Bearer " + token);

    double before = state["position"];
    state = snapshotUntil(engine, [&](const Json& s) { return s["position"] > before + 0.3; });
    EXPECT_GT(state["position"].get<double>(), before + 0.3) << "the position rises";

    engine.apply({{"action", "pause"}, {"sequence", 2}}, build::standardSiteOrigin, token);
    state = snapshotUntil(engine, [](const Json& s) { return hasStatus(s, "paused"); });
    EXPECT_EQ(state["status"], "paused");
    EXPECT_EQ(state["paused"], true);
    EXPECT_EQ(state["ack"], 2);
    // Resume carries no sequence, and the test expects playback to come back anyway.
    engine.apply({{"action", "resume"}}, build::standardSiteOrigin, token);
    EXPECT_EQ(
        snapshotUntil(engine, [](const Json& s) { return hasStatus(s, "playing"); })["status"],
        "playing");

    // Two seeks in a row, the first to a negative position; the wait asks for a position of at
    // least 10 with seeking false, so the later seek is the one that must hold.
    engine.apply({{"action", "seek"}, {"position", -3}}, build::standardSiteOrigin, token);
    engine.apply({{"action", "seek"}, {"position", 10}}, build::standardSiteOrigin, token);
    state = snapshotUntil(engine, [](const Json& s) {
        return s["position"].get<double>() >= 10 && s["seeking"] == false;
    });
    EXPECT_GE(state["position"].get<double>(), 10);
    EXPECT_EQ(state["status"], "playing");

    // stop is synchronous: the very next snapshot is idle and the fake device's owner is back to
    // -1.
    engine.stop();
    EXPECT_EQ(engine.snapshot()["status"], "idle");
    EXPECT_EQ(audio.deviceList[0].owner, -1) << "the device is given back";
}

TEST_F(EngineIntegrationTest, EndOfFileFreezesTheEndedSnapshotUntilTheNextCommand) {
    streamSeconds(30);
    Engine engine({systemClock(), defaults, {systemLibmpv}});
    engine.apply(load(), build::standardSiteOrigin, token);
    snapshotUntil(engine, [](const Json& s) { return hasStatus(s, "playing"); });
    // 86400 s lies far past the 30 s stream, so the seek runs into end of file.
    engine.apply({{"action", "seek"}, {"position", 86400}}, build::standardSiteOrigin, token);
    auto ended = snapshotUntil(engine, [](const Json& s) { return hasStatus(s, "ended"); });
    ASSERT_EQ(ended["status"], "ended") << ended.dump();
    EXPECT_EQ(ended["paused"], true);
    EXPECT_EQ(ended["exclusive"], false);
    EXPECT_FALSE(engine.hasPlayer());
    // Frozen: every snapshot for a while is the same.
    for (auto until = std::chrono::steady_clock::now() + 300ms;
         std::chrono::steady_clock::now() < until;)
        ASSERT_EQ(engine.snapshot(), ended);
    EXPECT_EQ(audio.deviceList[0].owner, -1);
    engine.stop();
    EXPECT_EQ(engine.snapshot()["status"], "idle");
}

TEST_F(EngineIntegrationTest, AWrongTokenGivesTheSourceError) {
    Engine engine({systemClock(), defaults, {systemLibmpv}});
    // The site double rejects the stream request, and the engine reports the source error and
    // drops its player.
    engine.apply(load(), build::standardSiteOrigin, "not-a-token");
    auto state = snapshotUntil(engine, [](const Json& s) { return hasStatus(s, "error"); });
    EXPECT_EQ(state["error"], "音源或独占设备无法打开，请重新请求歌曲并检查设备。");
    EXPECT_FALSE(engine.hasPlayer());
}

TEST_F(EngineIntegrationTest, TheTokenGoesOnlyToAVerifiedSite) {
    Engine engine({systemClock(), defaults, {systemLibmpv}});
    // The site's certificate does not name "localhost", though it is the same server.
    engine.apply(load(), "https://localhost", token);
    auto state = snapshotUntil(engine, [](const Json& s) { return hasStatus(s, "error"); });
    EXPECT_EQ(state["status"], "error");
    // The stream path was never requested, so the token never left the engine.
    EXPECT_TRUE(site.requestsTo(streamPath).empty()) << "no request reached the site";
}

TEST_F(EngineIntegrationTest, ExclusiveUseMustBeConfirmedWithinTwelveSeconds) {
    streamSeconds(30);
    audio.deviceList[0].grantsExclusive = false;
    // With a FakeMainQueue as the clock, timeouts fire only inside advance, so the test can stand
    // just before and just at the limit.
    FakeMainQueue clock;
    Engine engine({clock, defaults, {systemLibmpv}});
    engine.apply(load(), build::standardSiteOrigin, token);
    // The file loads; exclusive use never comes.
    auto state = snapshotUntil(engine, [&](const Json&) { return engine.fileLoaded(); });
    EXPECT_EQ(state["status"], "loading") << state.dump();
    clock.advance(11s);
    EXPECT_EQ(engine.snapshot()["status"], "loading");
    // 11 s plus 1 s reaches the 12 s limit; the timeout has fired by the time advance returns.
    clock.advance(1s);
    state = engine.snapshot();
    EXPECT_EQ(state["status"], "error");
    EXPECT_EQ(state["error"], "设备未能获得独占权限，请检查输出设备或是否被其他程序占用。"
                              "已停止播放，不会回退到共享输出。");
    EXPECT_FALSE(engine.hasPlayer());
}

TEST_F(EngineIntegrationTest, ASourceThatNeverAnswersTimesOutAfterThirtyFiveSeconds) {
    // The stream answers only after a real 5 s; the engine's timeout runs on the fake clock, so
    // the checks below happen long before that answer arrives.
    site.script({{"path", streamPath}, {"delayMs", 5000}, {"body", "late"}});
    FakeMainQueue clock;
    Engine engine({clock, defaults, {systemLibmpv}});
    engine.apply(load(), build::standardSiteOrigin, token);
    // 34 s of fake time still leaves the load pending; the next second, reaching 35 s, turns it
    // into the read-timeout error.
    clock.advance(34s);
    EXPECT_EQ(engine.snapshot()["status"], "loading");
    clock.advance(1s);
    auto state = engine.snapshot();
    EXPECT_EQ(state["status"], "error");
    EXPECT_EQ(state["error"], "音源读取超时，请检查站点连接并重新请求当前歌曲。");
}

} // namespace
} // namespace mirn::testing
