// The real helper edition against the site double, inside the hermetic environment.
#include "BuildSettings.h"
#include "support/DisplayWindows.h"
#include "support/HelperProcess.h"
#include "support/SiteDoubleProcess.h"
#include "support/SoundServer.h"
#include "support/TrayMenu.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace mirn::testing {
namespace {

using namespace std::chrono_literals;

// The bundle names are used as given to HelperProcess; the desktop bundle is also copied from
// MIRN_BUNDLES_DIR and has its module removed.
const std::string helperBundle = "Brackel音频 Helper.app";
const std::string desktopBundle = "Brackel电台.app";
// Path of the desktop module inside the desktop bundle; tests look for it among a process's mapped
// libraries, and one removes it from a copy of the bundle.
const std::string desktopModule = "Contents/Frameworks/libMirnDesktop.so";
// The helper's register request body must equal this exactly, with every entry in this order.
const Json capabilities = {
    {"capabilities",
     {"menu-lyrics-v1", "browser-lyrics-v1", "event-clock-v2", "lyric-controls-v1"}}};

class HelperEndToEndTest : public ::testing::Test {
protected:
    // The site double holds each long poll for 1.5 s; the hung-server test counts its polls
    // against this figure.
    void SetUp() override { site.control("POST", "native/settings", R"({"pollHoldMs": 1500})"); }

    Json registrations() { return site.control("GET", "native/registrations"); }

    // The pairing code of the first live registration, once there is one.
    std::string waitForCode() {
        std::string code;
        eventually(
            [&] {
                for (const auto& registration : registrations())
                    if (!registration["revoked"].get<bool>())
                        code = registration["code"].get<std::string>();
                return !code.empty();
            },
            10s);
        return code;
    }

    // An unknown code gives an empty object, so a caller's ["lastState"] is not an object and
    // reportedAck keeps waiting.
    Json registration(const std::string& code) {
        for (const auto& registration : registrations())
            if (registration["code"] == code)
                return registration;
        return Json::object();
    }

    bool reportedAck(const std::string& code, std::int64_t ack) {
        return eventually(
            [&] {
                auto state = registration(code)["lastState"];
                // A report without ack reads as -1, which never equals a sequence these tests
                // send.
                return state.is_object() && state.value("ack", -1) == ack;
            },
            10s);
    }

    // Claims the code and has the site queue two commands; answers when the helper reported them.
    bool pairAndTakeCommands(const std::string& code) {
        // Claiming makes the registration paired; the two pauses carry sequences 1 and 4, and an
        // ack of 4 shows the helper worked through the later one.
        site.control("POST", "native/claim", Json{{"code", code}}.dump());
        site.control(
            "POST", "native/commands",
            Json{{"code", code},
                 {"commands",
                  {{{"sequence", 1}, {"action", "pause"}}, {{"sequence", 4}, {"action", "pause"}}}}}
                .dump());
        return reportedAck(code, 4);
    }

    SiteDoubleProcess site;
};

// The helper edition beside a sound server that goes, comes back and hangs (PulseAudio, or
// PipeWire in the run of these tests on it).
class HelperSoundServerTest : public HelperEndToEndTest {
protected:
    // Runs even after a failed assertion, so a server left killed or paused is brought back for
    // the tests that follow.
    void TearDown() override { restoreSoundServer(); }

    // Has the site queue a load of a stream of its own; answers the error the helper then
    // reports, once it reports the load's sequence.
    std::string loadAndReadError(const std::string& code, std::int64_t sequence) {
        site.control("POST", "native/commands",
                     Json{{"code", code},
                          {"commands",
                           {{{"sequence", sequence},
                             {"action", "load"},
                             {"track", "t" + std::to_string(sequence)},
                             {"title", "测试音"},
                             {"path", "/api/drive/native/stream/abcdefghijklmnopqrstuvwxyz012345"},
                             {"position", 0},
                             {"paused", false}}}}}
                         .dump());
        if (!reportedAck(code, sequence))
            return "(no report of the load)";
        // Reads the error from the last reported state; an empty string when that state has none.
        return registration(code)["lastState"].value("error", "");
    }

    // CPU seconds the process has used so far (user and system).
    static double cpuSeconds(pid_t pid) {
        // Parses /proc/<pid>/stat. Scanning starts after the last ')' because the process name
        // inside the parentheses may contain spaces.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // After ") ", values[0] is the state field (field 3 of stat), so values[11] and values[12]
        // are fields 14 and 15, user and system time in clock ticks; dividing by _SC_CLK_TCK gives
        // seconds. Fewer than 13 values give 0.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
        return values.size() > 12 ? (std::stod(values[11]) + std::stod(values[12])) /
                                        static_cast<double>(sysconf(_SC_CLK_TCK))
                                  : 0;
    }
};

// The error a load is expected to meet while the sound server is gone.
constexpr const char* noDevice = "未找到选定的输出设备，请在菜单栏重新选择。";
// A null sink has no hardware to hold: the only refusal a load should meet with a server there.
constexpr const char* notExclusive =
    "设备未能获得独占权限，请检查输出设备或是否被其他程序占用。已停止播放，不会回退到共享输出。";

TEST_F(HelperSoundServerTest, ASoundServerThatGoesAndComesBackIsFoundAgain) {
    HelperProcess helper(helperBundle);
    auto code = waitForCode();
    ASSERT_TRUE(pairAndTakeCommands(code));
    // With the server up, a load fails only because the null sink cannot be held exclusively.
    EXPECT_EQ(loadAndReadError(code, 10), notExclusive);

    soundServer("kill");
    EXPECT_EQ(loadAndReadError(code, 11), noDevice);
    // CPU use during 3 s without a server is printed, not asserted; the hung-server test asserts
    // its limit.
    auto cpu = cpuSeconds(helper.pid());
    std::this_thread::sleep_for(3s);
    std::printf("helper CPU while the server was gone: %.3f s in 3 s\n",
                cpuSeconds(helper.pid()) - cpu);

    soundServer("start");
    auto restarted = std::chrono::steady_clock::now();
    // The next load after the server is back fails only for the exclusive reason.
    std::string error;
    // Each try uses a new sequence, so reportedAck waits for that load's own report; tries run
    // every 250 ms and stop after sequence 39 or at the first exclusive refusal.
    for (std::int64_t sequence = 12; sequence < 40 && error != notExclusive; ++sequence) {
        error = loadAndReadError(code, sequence);
        if (error != notExclusive)
            std::this_thread::sleep_for(250ms);
    }
    auto back = std::chrono::steady_clock::now() - restarted;
    EXPECT_EQ(error, notExclusive);
    // Measured from the start command, so the time the restart itself takes counts toward the 5 s.
    EXPECT_LT(back, 5s) << "loads find the outputs within a few seconds of the restart";
    std::printf("loads find the outputs %.1f s after the restart\n",
                std::chrono::duration<double>(back).count());
    EXPECT_EQ(helper.stop(), 0);
}

// What a tray host shows: the menu, opened once over DBusMenu, follows outputs added, made the
// default and removed, and the server going and coming back, without being asked again.
TEST_F(HelperSoundServerTest, TheMenuATrayHostShowsFollowsTheOutputsAndTheServer) {
    HelperProcess helper(helperBundle);
    std::optional<TrayMenu> menu;
    // The helper's tray item appears on the bus some time after launch, so the lookup is retried
    // for up to 10 s.
    ASSERT_TRUE(eventually(
        [&] {
            menu = TrayMenu::find("/org/ayatana/NotificationItem/brackel_MirnAudioHelper");
            return menu.has_value();
        },
        10s));
    // aboutToShow is sent once; every later check only reads the entries again.
    ASSERT_TRUE(menu->aboutToShow());
    auto shows = [&](const std::function<bool(const std::vector<TrayMenu::Entry>&)>& wanted) {
        // Each expected menu state gets 5 s to appear.
        return eventually([&] { return wanted(menu->entries()); }, 5s);
    };
    auto entry = [](const std::vector<TrayMenu::Entry>& entries, const std::string& label) {
        auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const auto& each) { return each.label == label; });
        return found == entries.end() ? std::optional<TrayMenu::Entry>() : *found;
    };
    const std::string noServer = "未连接声音服务器 · 正在等待它启动";
    EXPECT_TRUE(shows([&](const auto& entries) {
        auto speakers = entry(entries, "Speakers");
        // toggled == 1 marks the checked output; at first the system default, Speakers, is checked
        // and USB DAC is listed.
        return speakers && speakers->toggled == 1 && entry(entries, "USB DAC");
    }));

    soundServer("add-output mirn_headphones Headphones");
    EXPECT_TRUE(
        shows([&](const auto& entries) { return entry(entries, "Headphones").has_value(); }));
    soundServer("make-default mirn_headphones");
    EXPECT_TRUE(shows([&](const auto& entries) {
        auto headphones = entry(entries, "Headphones");
        // On failure the message adds the server's default sink and every menu label with its
        // toggled value.
        return headphones && headphones->toggled == 1 && entry(entries, "Speakers")->toggled != 1;
    })) << "the output that follows the system moves with the default (the server's: "
        << defaultSink() << "): " << [&] {
               std::string listed;
               for (const auto& each : menu->entries())
                   listed += each.label + "(" + std::to_string(each.toggled) + ") ";
               return listed;
           }();
    soundServer("remove-output mirn_headphones");
    EXPECT_TRUE(shows([&](const auto& entries) { return !entry(entries, "Headphones"); }));

    soundServer("kill");
    // With the server gone, the waiting entry replaces the outputs.
    EXPECT_TRUE(shows([&](const auto& entries) {
        return entry(entries, noServer) && !entry(entries, "Speakers");
    }));
    soundServer("start");
    EXPECT_TRUE(shows([&](const auto& entries) {
        return !entry(entries, noServer) && entry(entries, "Speakers") && entry(entries, "USB DAC");
    }));
    EXPECT_EQ(helper.stop(), 0);
}

TEST_F(HelperSoundServerTest, AHungSoundServerStopsNeitherPollsNorReports) {
    HelperProcess helper(helperBundle);
    auto code = waitForCode();
    ASSERT_TRUE(pairAndTakeCommands(code));
    // Baselines taken before the hang, so only the requests made during the outage are counted.
    auto pollsBefore = site.requestsTo("/api/drive/native/poll").size();
    auto reportsBefore = site.requestsTo("/api/drive/native/state").size();
    auto cpu = cpuSeconds(helper.pid());
    soundServer("pause");
    auto start = std::chrono::steady_clock::now();

    // A load in the middle of the outage is answered in time.
    std::this_thread::sleep_for(20s);
    // Sent 20 s into the hang; its report must arrive within 5 s, and either error is accepted.
    auto asked = std::chrono::steady_clock::now();
    auto error = loadAndReadError(code, 10);
    EXPECT_TRUE(error == notExclusive || error == noDevice) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    // Sleeps until 60 s after the hang began, so the counted window does not depend on how long
    // the load took.
    std::this_thread::sleep_until(start + 60s);

    auto polls = site.requestsTo("/api/drive/native/poll").size() - pollsBefore;
    auto reports = site.requestsTo("/api/drive/native/state").size() - reportsBefore;
    std::printf("while the server hung for 60 s: %zu polls, %zu state reports, helper CPU %.3f s\n",
                polls, reports, cpuSeconds(helper.pid()) - cpu);
    // At 1.5 s per held poll, back to back polls would make about 40 in 60 s; 20 is the floor
    // asserted.
    EXPECT_GE(polls, 20u) << "long polls of 1.5 s go on";
    // Idle reports every 10 s make about 6 in the minute, plus the load's own report.
    EXPECT_GE(reports, 5u) << "the idle reports (every 10 s) and the load's go on";
    // Less than 3 s of CPU over the whole minute.
    EXPECT_LT(cpuSeconds(helper.pid()) - cpu, 3.0) << "no busy loop";
    soundServer("resume");
    EXPECT_EQ(helper.stop(), 0);
}

TEST_F(HelperEndToEndTest, PairsTakesCommandsInOrderAndReportsState) {
    HelperProcess helper(helperBundle);
    auto code = waitForCode();
    ASSERT_EQ(code.size(), 8u);

    auto registers = site.requestsTo("/api/drive/native/register");
    ASSERT_EQ(registers.size(), 1u);
    // The first register request reaches the site double on its IPv6 address.
    EXPECT_EQ(registers[0]["origin"], "[::1]:1984") << "the IPv6 site is the default";
    EXPECT_EQ(registers[0]["method"], "POST");
    EXPECT_EQ(registers[0]["headers"]["X-Mirn-Helper"], "1");
    EXPECT_EQ(Json::parse(registers[0]["body"].get<std::string>()), capabilities);
    EXPECT_EQ(helper.mappedLibraries().find("libwebkit2gtk"), std::string::npos)
        << "the helper edition must not load the web engine";

    ASSERT_TRUE(pairAndTakeCommands(code));

    // One poll answer with sequences 5, 3 and 6 out of order; the test then expects an ack of 6
    // and track t6.
    Json outOfOrder = {{"paired", true},
                       {"commands",
                        {{{"sequence", 5}, {"action", "load"}, {"track", "t5"}},
                         {{"sequence", 3}, {"action", "load"}, {"track", "t3"}},
                         {{"sequence", 6}, {"action", "load"}, {"track", "t6"}}}}};
    // Used for one poll only; later polls get the site double's normal answer.
    site.script({{"path", "/api/drive/native/poll"}, {"json", outOfOrder}, {"times", 1}});
    ASSERT_TRUE(reportedAck(code, 6));
    auto state = registration(code)["lastState"];
    EXPECT_EQ(state["track"], "t6");
    ASSERT_TRUE(state["transportMs"].is_number());
    EXPECT_GE(state["transportMs"].get<double>(), 0);
    // The transport timestamp must be a number between 0 and 2500.
    EXPECT_LE(state["transportMs"].get<double>(), 2500);

    // Polls run back to back: the one after the scripted answer follows it at once.
    auto polls = site.requestsTo("/api/drive/native/poll?after=6");
    ASSERT_FALSE(polls.empty());
    auto afterFour = site.requestsTo("/api/drive/native/poll?after=4");
    ASSERT_FALSE(afterFour.empty());
    // The first poll after sequence 6 is compared with the last poll after 4 and must follow it
    // within a second, despite the 1.5 s hold.
    EXPECT_LT(polls[0]["time"].get<double>() - afterFour.back()["time"].get<double>(), 1.0);
    EXPECT_EQ(helper.stop(), 0);
}

TEST_F(HelperEndToEndTest, GLibTakesItsSmallBlocksFromMalloc) {
    HelperProcess helper(helperBundle);
    // The 8-character code comes from the process the helper started anew, whose environment must
    // carry G_SLICE=always-malloc.
    ASSERT_EQ(waitForCode().size(), 8u) << "the helper runs on after starting itself again";
    auto environment = helper.environment();
    EXPECT_NE(std::find(environment.begin(), environment.end(), "G_SLICE=always-malloc"),
              environment.end())
        << "GLib reads the choice only while it starts";
}

TEST_F(HelperEndToEndTest, OnlyTheDesktopEditionMapsTheDesktopModule) {
    HelperProcess desktop(desktopBundle);
    // The desktop edition starts first, and the test waits up to 10 s for it to map its module.
    ASSERT_TRUE(eventually(
        [&] { return desktop.mappedLibraries().find(desktopModule) != std::string::npos; }, 10s))
        << "the desktop edition loads its module";
    HelperProcess helper(helperBundle);
    ASSERT_FALSE(waitForCode().empty()) << "the helper edition is up";
    auto maps = helper.mappedLibraries();
    EXPECT_EQ(maps.find("libMirnDesktop"), std::string::npos);
    EXPECT_EQ(maps.find("libwebkit2gtk"), std::string::npos);
    // The helper edition, running beside it, maps neither the desktop module, the web engine nor
    // GLX.
    EXPECT_EQ(maps.find("libGLX"), std::string::npos) << "the helper edition never sets up GL";
    EXPECT_TRUE(desktop.running());
    EXPECT_TRUE(eventually(
        [] {
            auto names = managedWindowNames();
            // The desktop edition's window must be among the managed windows under the name
            // "Tavrin".
            return std::find(names.begin(), names.end(), "Tavrin") != names.end();
        },
        10s))
        << "the desktop edition shows its window";
}

TEST_F(HelperEndToEndTest, DesktopBundleWithoutItsModuleRunsAsTheHelperEdition) {
    namespace fs = std::filesystem;
    fs::path copy = fs::temp_directory_path() / "mirn-edition-test" / desktopBundle;
    // Clears any copy left by an earlier run before copying the bundle again.
    fs::remove_all(copy.parent_path());
    fs::create_directories(copy.parent_path());
    fs::copy(fs::path(MIRN_BUNDLES_DIR) / desktopBundle, copy, fs::copy_options::recursive);
    // Only the module goes; the rest of the desktop bundle stays intact.
    fs::remove(copy / desktopModule);

    HelperProcess helper(copy.string());
    auto code = waitForCode();
    ASSERT_EQ(code.size(), 8u) << "it registers at once, as the helper edition does";
    ASSERT_TRUE(pairAndTakeCommands(code)) << "and takes commands by polling";
    // Exactly one managed window: the alert that the module is missing.
    ASSERT_TRUE(eventually([] { return managedWindowNames().size() == 1; }, 10s))
        << "one alert says why";
    EXPECT_EQ(helper.stop(), 0);
    // Reached only when every assertion above passes.
    fs::remove_all(copy.parent_path());
}

TEST_F(HelperEndToEndTest, RevokedRegistrationIsReplaced) {
    HelperProcess helper(helperBundle);
    auto code = waitForCode();
    ASSERT_FALSE(code.empty());
    // Waits for the first poll so its Authorization header can be compared with the later revoke.
    ASSERT_TRUE(eventually([&] { return !site.requestsTo("/api/drive/native/poll").empty(); }, 5s));
    auto oldAuthorization =
        site.requestsTo("/api/drive/native/poll")[0]["headers"]["Authorization"].get<std::string>();

    // A single 401 poll; the test expects a revoke made with the old authorization, a second
    // register request and the old code marked revoked.
    site.script({{"path", "/api/drive/native/poll"},
                 {"status", 401},
                 {"json", {{"error", "配对已失效"}}},
                 {"times", 1}});
    ASSERT_TRUE(
        eventually([&] { return site.requestsTo("/api/drive/native/register").size() == 2; }, 10s));
    auto revokes = site.requestsTo("/api/drive/native/revoke");
    ASSERT_EQ(revokes.size(), 1u);
    EXPECT_EQ(revokes[0]["headers"]["Authorization"], oldAuthorization);
    EXPECT_TRUE(registration(code)["revoked"].get<bool>());
}

TEST_F(HelperEndToEndTest, RedirectToAnotherOriginIsNotFollowed) {
    // The first register request is answered once with a 302 to another origin.
    site.script(
        {{"path", "/api/drive/native/register"},
         {"status", 302},
         {"headers", {{"Location", "https://radio.brackel.example/api/drive/native/register"}}},
         {"times", 1}});
    HelperProcess helper(helperBundle);
    ASSERT_TRUE(
        eventually([&] { return !site.requestsTo("/api/drive/native/register").empty(); }, 10s));
    std::this_thread::sleep_for(1500ms);
    auto registers = site.requestsTo("/api/drive/native/register");
    // After 1.5 s there is still a single register request, and the site double holds no
    // registrations.
    ASSERT_EQ(registers.size(), 1u) << "neither followed nor retried before 30 s";
    EXPECT_EQ(registers[0]["origin"], "[::1]:1984");
    EXPECT_TRUE(registrations().empty());
}

TEST_F(HelperEndToEndTest, ASecondLaunchHandsItsLinkToTheRunningHelper) {
    HelperProcess helper(helperBundle);
    ASSERT_FALSE(waitForCode().empty());
    const std::string standard = build::standardSiteOrigin;

    // A second launch whose link also carries command=play must exit 0 and change nothing: no new
    // registration and no revoke.
    HelperProcess extra(helperBundle,
                        {"brackel-audio://launch?site=" + standard + "&command=play"});
    EXPECT_EQ(extra.wait(10s), 0) << "the second launch hands over and exits";
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(site.requestsTo("/api/drive/native/register").size(), 1u)
        << "a bad link changes nothing";
    EXPECT_TRUE(site.requestsTo("/api/drive/native/revoke").empty());

    HelperProcess link(helperBundle, {"brackel-audio://launch?site=" + standard});
    EXPECT_EQ(link.wait(10s), 0);
    ASSERT_TRUE(
        eventually([&] { return site.requestsTo("/api/drive/native/register").size() == 2; }, 10s));
    auto registers = site.requestsTo("/api/drive/native/register");
    EXPECT_EQ(registers[1]["origin"], "127.0.0.1:443") << "registered on the standard site";
    auto revokes = site.requestsTo("/api/drive/native/revoke");
    ASSERT_EQ(revokes.size(), 1u);
    EXPECT_EQ(revokes[0]["origin"], "[::1]:1984");
    // The first helper keeps running after both handovers.
    EXPECT_TRUE(helper.running());
}

} // namespace
} // namespace mirn::testing
