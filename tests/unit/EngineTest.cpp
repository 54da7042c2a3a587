/*
 * Exercises Engine against a fake audio system, a fake main queue and in-memory defaults. The
 * fixture creates a file at fakeLibrary, lists two output devices, installs the fakes globally
 * through AudioDevice::install and removes them on teardown. Each test builds an Engine from the
 * queue, the defaults and a list of library locations. It drives the Engine with JSON commands
 * through apply, then checks status, error, track, hasPlayer, the device take and give-back
 * counters, and snapshot. The static loadingFailure and notInstalledMessage are checked directly,
 * as are selectOutput's checks on the chosen device.
 */
#include "audio/Engine.h"

#include "fakes/FakeAudioSystem.h"
#include "fakes/FakeMainQueue.h"
#include "fakes/MemoryDefaults.h"
#include "platform/DomainError.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace mirn::testing {
namespace {

const std::string validPath = "/api/drive/native/stream/" + std::string(32, 'a');
const char* const origin = "https://radio.example";

class EngineTest : public ::testing::Test {
public:
    EngineTest() {
        // The file only has to exist: the "library not loadable" case below shows the engine finds
        // it, takes the device and only then fails to load it.
        std::ofstream(fakeLibrary) << "not really libmpv";
        // The second field is the UID that the deviceUID default and selectOutput refer to; device
        // 1 is the default, and later cases change device 0's owner and holdable fields.
        audio.deviceList.push_back({{1, "speakers", "内置扬声器", true}});
        audio.deviceList.push_back({{2, "usb-dac", "USB DAC", true}, "usb"});
        audio.defaultId = 1;
        AudioDevice::install(&audio, &defaults);
    }
    // Uninstalling keeps later tests from reaching fakes owned by a destroyed fixture.
    ~EngineTest() override { AudioDevice::install(nullptr, nullptr); }

    Engine makeEngine(std::vector<std::filesystem::path> locations = {}) {
        // A missing path comes first, so the search has to skip it and settle on the existing
        // file.
        if (locations.empty())
            locations = {"/nonexistent/libmpv.so.2", fakeLibrary};
        return Engine({queue, defaults, std::move(locations)});
    }

    // Sequence 3 is what snapshot()["ack"] must report afterwards, even when the load fails.
    static Json load(const std::string& path) {
        return {{"action", "load"}, {"sequence", 3},    {"track", "t1"},  {"title", "歌"},
                {"path", path},     {"position", 12.5}, {"paused", false}};
    }

    std::string fakeLibrary = ::testing::TempDir() + "fake-libmpv.so.2";
    FakeMainQueue queue;
    MemoryDefaults defaults;
    FakeAudioSystem audio;
};

// Deadlines are inclusive, so a failure appears once now reaches one. Before loading, only the
// source deadline counts: 34 passes and 35 fails with the source-timeout text. After loading,
// reaching the audio deadline (25) gives the exclusive-access text, and so does reaching the
// source deadline (35), even with audio at 40.
TEST_F(EngineTest, LoadingFailureFollowsTheDeadlineRule) {
    struct Case {
        bool loaded;
        double now, source, audio;
        const char* contains;
    };
    for (const auto& c : std::vector<Case>{{false, 34, 35, 12, nullptr},
                                           {false, 35, 35, 12, "音源读取超时"},
                                           {true, 20, 35, 25, nullptr},
                                           {true, 25, 35, 25, "独占权限"},
                                           {true, 35, 35, 40, "独占权限"}}) {
        auto failure = Engine::loadingFailure(c.loaded, c.now, c.source, c.audio);
        if (!c.contains)
            EXPECT_FALSE(failure) << c.now;
        else
            EXPECT_NE(failure.value_or("").find(c.contains), std::string::npos) << c.now;
    }
}

// Path checks come first: only the stream prefix followed by exactly 32 accepted characters
// passes, so 31, 33, a trailing dot or a near-miss prefix fail with no device taken. Device checks
// also fail before any take: a stored UID that no longer exists, an owner pid, or a non-holdable
// device. Only the unloadable library gets as far as taking the device, and that take is given
// back.
TEST_F(EngineTest, LoadFailuresStopBeforeLibmpvWhereTheyShould) {
    struct Case {
        const char* name;
        std::string path;
        std::function<void(EngineTest&)> arrange;
        std::string message;
        int takes;
    };
    const std::string bad = "音源凭证无效。";
    const std::vector<Case> cases{
        {"31 characters", "/api/drive/native/stream/" + std::string(31, 'a'), {}, bad, 0},
        {"33 characters", "/api/drive/native/stream/" + std::string(33, 'a'), {}, bad, 0},
        {"bad character", "/api/drive/native/stream/" + std::string(31, 'a') + ".", {}, bad, 0},
        {"other prefix", "/api/drive/native/streams/" + std::string(32, 'a'), {}, bad, 0},
        {"disconnected choice", validPath,
         [](EngineTest& t) { t.defaults.set("deviceUID", "gone"); },
         "未找到选定的输出设备，请在菜单栏重新选择。", 0},
        {"held by another process", validPath,
         [](EngineTest& t) { t.audio.deviceList[0].owner = 999999; }, "输出设备已被其他程序独占。",
         0},
        {"nothing to hold", validPath,
         [](EngineTest& t) { t.audio.deviceList[0].holdable = false; },
         "设备未能获得独占权限，请检查输出设备或是否被其他程序占用。已停止播放，不会回退到共享输出"
         "。",
         0},
        {"library not loadable",
         validPath,
         {},
         "libmpv 无法加载，请检查 brew install mpv 安装及架构。",
         1},
    };
    for (const auto& c : cases) {
        // Defaults and device state persist across iterations, so each case starts from no stored
        // choice and zeroed counters.
        defaults.remove("deviceUID");
        audio.takes = audio.givenBack = 0;
        if (c.arrange)
            c.arrange(*this);
        auto engine = makeEngine();
        engine.apply(load(c.path), origin, "token");
        EXPECT_EQ(engine.status(), "error") << c.name;
        EXPECT_EQ(engine.error(), c.message) << c.name;
        EXPECT_EQ(engine.track(), "t1") << c.name;
        // Every failure keeps the requested track and status error but leaves no player behind.
        EXPECT_FALSE(engine.hasPlayer()) << c.name;
        EXPECT_EQ(audio.takes, c.takes) << c.name;
        EXPECT_EQ(audio.givenBack, c.takes) << c.name << ": a taken device is given back";
        EXPECT_EQ(engine.snapshot()["ack"], 3) << c.name;
        // Undo whatever the arrange step may have changed on device 0.
        audio.deviceList[0].owner = -1;
        audio.deviceList[0].holdable = true;
    }
}

// A real child process supplies a pid whose program name the engine can look up and quote in the
// message. The child is killed and reaped afterwards so no zombie stays behind.
TEST_F(EngineTest, ADeviceHeldByAnotherProgramNamesIt) {
    pid_t holder = -1;
    char sleep[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleep, seconds, nullptr};
    ASSERT_EQ(posix_spawnp(&holder, "sleep", nullptr, nullptr, argv, environ), 0);
    audio.deviceList[0].owner = holder;
    auto engine = makeEngine();
    engine.apply(load(validPath), origin, "token");
    EXPECT_EQ(engine.error(),
              "输出设备已被其他程序独占。（占用者：sleep，进程 " + std::to_string(holder) + "）");
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
}

TEST_F(EngineTest, WithoutLibmpvTheEngineSaysSoUntilOneAppears) {
    auto later = ::testing::TempDir() + "later-libmpv.so.2";
    // Removed first so a file left by an earlier run cannot make the library look installed.
    std::filesystem::remove(later);
    auto engine = makeEngine({later});
    EXPECT_EQ(engine.status(), "idle");
    EXPECT_EQ(engine.error(), Engine::notInstalledMessage);
    // A load without a library turns the status to error but keeps the not-installed text.
    engine.apply(load(validPath), origin, "token");
    EXPECT_EQ(engine.error(), Engine::notInstalledMessage);
    EXPECT_EQ(engine.status(), "error");
    std::ofstream(later) << "now it exists";
    // Refreshing searches the locations again; once the file exists the error clears and status
    // returns to idle.
    engine.refreshPlaybackKernel();
    EXPECT_EQ(engine.error(), "");
    EXPECT_EQ(engine.status(), "idle");
}

// Without a player, pause, resume and stop leave the engine idle. The ack stays at 7 because
// resume carries no sequence. Seeks to 86400.5, -1, a string or null are dropped without error,
// while an accepted position such as 86400 reaches the missing player and fails with the
// command-failed text. Unknown or missing actions set the unknown-command error.
TEST_F(EngineTest, CommandsWithoutAPlayer) {
    auto engine = makeEngine();
    engine.apply({{"action", "pause"}, {"sequence", 7}}, origin, "");
    engine.apply({{"action", "resume"}}, origin, "");
    EXPECT_EQ(engine.status(), "idle");
    EXPECT_EQ(engine.error(), "");
    EXPECT_EQ(engine.snapshot()["ack"], 7);
    for (const Json& position : {Json(86400.5), Json(-1), Json("10"), Json(nullptr)}) {
        engine.apply({{"action", "seek"}, {"position", position}}, origin, "");
        EXPECT_EQ(engine.status(), "idle") << position;
    }
    engine.apply({{"action", "seek"}, {"position", 86400}}, origin, "");
    EXPECT_EQ(engine.status(), "error");
    EXPECT_EQ(engine.error(), "播放指令失败。请重新请求当前歌曲。");
    engine.apply({{"action", "stop"}}, origin, "");
    EXPECT_EQ(engine.status(), "idle");
    engine.apply({{"action", "execute"}}, origin, "");
    EXPECT_EQ(engine.error(), "未知播放指令。");
    engine.apply(Json::object(), origin, "");
    EXPECT_EQ(engine.error(), "未知播放指令。");
}

TEST_F(EngineTest, IdleSnapshotHasTheFourteenKeys) {
    auto engine = makeEngine();
    auto state = engine.snapshot();
    EXPECT_EQ(state, Json::parse(R"({"track": "", "paused": true, "buffering": false,
        "seeking": false, "position": 0.0, "duration": 0.0, "buffer": 0.0, "status": "idle",
        "error": "", "device": "", "exclusive": false, "outputRate": 0, "sourceRate": 0.0,
        "ack": 0})"));
    // outputRate must be an integer, unlike the floating sourceRate; this pins the type, not just
    // the zero value.
    EXPECT_TRUE(state["outputRate"].is_number_integer());
}

// A refused choice throws DomainError and keeps the stored UID. An unknown UID gives domain
// Helper, code 1, and a device owned by another pid is refused too. A free device is stored, an
// empty UID stores an empty string, and none of this leaves idle.
TEST_F(EngineTest, SelectOutputChecksTheDeviceAndStoresTheChoice) {
    auto engine = makeEngine();
    defaults.set("deviceUID", "speakers");
    try {
        engine.selectOutput("unknown");
        FAIL() << "an unknown device is refused";
    } catch (const DomainError& error) {
        EXPECT_EQ(error.domain(), "Helper");
        EXPECT_EQ(error.code(), 1);
        EXPECT_STREQ(error.what(), "设备已断开，请刷新列表。");
    }
    audio.deviceList[1].owner = 999999;
    EXPECT_THROW(engine.selectOutput("usb-dac"), DomainError);
    EXPECT_EQ(defaults.string("deviceUID"), "speakers");
    audio.deviceList[1].owner = -1;
    engine.selectOutput("usb-dac");
    EXPECT_EQ(defaults.string("deviceUID"), "usb-dac");
    engine.selectOutput("");
    EXPECT_EQ(defaults.string("deviceUID"), "");
    EXPECT_EQ(engine.status(), "idle");
}

} // namespace
} // namespace mirn::testing
