/*
 * Built-in self-tests chosen by a command-line option: runSelfTest looks the option up in a table
 * of test functions, and each test checks one area on its own objects, such as a private defaults
 * suite, a GLib main queue, an Engine or a lyric timeline, without starting playback or network.
 * Each test reports through pass or fail, which print one line and hand back the process exit
 * status. Tests that make a DefaultsFile private suite remove it before they report. The update
 * self-test takes its archive and manifest from the run mode instead of an option, and the
 * web-view modes come from the selftest namespace declared alongside.
 */
#include "selftests/SelfTests.h"

#include "app/Helper.h"
#include "audio/Engine.h"
#include "audio/mirn_mpv.h"
#include "lyrics/BrowserLyricClock.h"
#include "lyrics/DesktopLyricLayout.h"
#include "lyrics/DesktopLyricsController.h"
#include "lyrics/MenuLyricTimeline.h"
#include "lyrics/MenuLyricView.h"
#include "platform/DomainError.h"
#include "platform/UserDirectories.h"
#include "platform/glib/MainQueueGLib.h"
#include "platform/posix/DefaultsFile.h"
#include "platform/pulse/AudioSystemPulse.h"
#include "site/SiteEndpoints.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>

namespace mirn {

namespace selftest {
// Flushes right after printing so the single result line reaches a pipe before the process exits;
// passed maps to exit status 0 and anything else to 1.
int report(bool passed, const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return passed ? 0 : 1;
}

int pass(const std::string& line) {
    return report(true, "PASS " + line);
}
int fail(const std::string& line) {
    return report(false, "FAIL " + line);
}
} // namespace selftest

namespace {
using selftest::fail;
using selftest::pass;

// Calls the static Engine::loadingFailure with fixed numbers only, so no engine, network or device
// is touched. The cases pin its boundaries: (false, 34, 35, 12) answers nothing while (false, 35,
// 35, 12) answers the source-deadline message; (true, 20, 35, 25) answers nothing while (true, 25,
// 35, 25) answers the exclusive-device message, and (true, 35, 35, 40) answers some failure
// whatever its text.
int loadingDeadlines() {
    // An empty optional counts as not containing the part, so a case that should fail but answers
    // nothing breaks the check.
    auto contains = [](const std::optional<std::string>& failure, const char* part) {
        return failure && failure->find(part) != std::string::npos;
    };
    bool ok = !Engine::loadingFailure(false, 34, 35, 12) &&
              contains(Engine::loadingFailure(false, 35, 35, 12), "音源读取超时") &&
              !Engine::loadingFailure(true, 20, 35, 25) &&
              contains(Engine::loadingFailure(true, 25, 35, 25), "独占权限") &&
              Engine::loadingFailure(true, 35, 35, 40).has_value();
    if (!ok)
        return fail("loading deadlines");
    return pass("source and exclusive-device deadlines, bounded total load; no network or audio "
                "playback started");
}

// Builds an Engine only to learn the libmpv library path, and drops the throw-away suite before
// the library is opened. Each name and value from Engine::cacheOptions is set on one fresh handle;
// a negative result names the rejected option in the failure, and the handle is closed on that
// path as well as on success.
int cacheOptions() {
    auto defaults = DefaultsFile::privateSuite("brackel.MirnAudioHelper.cache-test");
    Engine engine({systemClock(), *defaults});
    auto library = engine.library();
    defaults->removeSuite();
    // An empty library path is reported the same way as a failed open: libmpv unavailable.
    mirn_mpv_handle* player = library.empty() ? nullptr : mirn_mpv_open(library.c_str());
    if (!player)
        return fail("libmpv unavailable");
    for (const auto& [name, value] : Engine::cacheOptions()) {
        if (mirn_mpv_option(player, name.c_str(), value.c_str()) < 0) {
            mirn_mpv_close(player);
            return fail("unsupported cache option: " + name);
        }
    }
    mirn_mpv_close(player);
    return pass("libmpv accepts disk-cache-off and 32/8 MiB packet budgets; no playback, network "
                "or audio device initialization");
}

// Two random 32-bit words printed as eight hex digits each make 16 characters, which with the
// terminator fill the 17-byte buffer exactly.
std::string uniqueSuffix() {
    std::random_device random;
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
    return suffix;
}

// Truncates any existing file; the stream state after the write is the answer, so a path that
// can't be opened and a failed write both give false.
bool writeFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& data) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

// Renders offscreen previews of one fixed frame at four line counts and sizes into the temporary
// directory and prints each path, then turns on translation and checks that it is kept across
// refresh, and that choosing three lines afterwards leaves original-only mode. The suite name
// carries a random suffix, so concurrent runs use separate suites.
int floatingLyrics() {
    MainQueueGLib mainQueue;
    auto defaults = DefaultsFile::privateSuite("brackel.MirnAudioHelper.preview." + uniqueSuffix());
    DesktopLyricFrame fixed{"悬浮歌词预览：当前这一句", "下一句歌词", "再下一句", 0.45, ""};
    DesktopLyricsController controller({*defaults, mainQueue, systemClock(), {}},
                                       [&] { return fixed; });
    // Each return below goes through finish, so the controller is stopped and the suite removed
    // whether the test passes or fails.
    auto finish = [&](int status) {
        controller.stop();
        defaults->removeSuite();
        return status;
    };
    // Each row is lines, width, height; the line count is written to defaults before that row is
    // rendered.
    const int sizes[][3] = {{1, 500, 90}, {2, 760, 140}, {2, 420, 100}, {3, 760, 180}};
    for (const auto& [lines, width, height] : sizes) {
        defaults->set("floatingLyricsLines", static_cast<std::int64_t>(lines));
        auto png = controller.previewImage(fixed, width, height, true);
        if (!png)
            return finish(fail("floating render"));
        // For the row {2, 760, 140} the file is mirn-lyrics-2-760x140.png in the temporary
        // directory.
        auto file =
            userdirs::temporary() / ("mirn-lyrics-" + std::to_string(lines) + "-" +
                                     std::to_string(width) + "x" + std::to_string(height) + ".png");
        if (!writeFile(file, *png))
            return finish(fail("preview write"));
        std::printf("%s\n", file.c_str());
    }
    controller.setLines(2);
    defaults->set("floatingLyricsTranslation", true);
    controller.refresh();
    DesktopLyricFrame bilingual{"Across the sea", "Next original", "", 0.4, "越过大海"};
    auto png = controller.previewImage(bilingual, 760, 140, false);
    if (!controller.translation() || !png ||
        !writeFile(userdirs::temporary() / "mirn-lyrics-bilingual.png", *png))
        return finish(fail("bilingual floating preference / render"));
    // The check expects that choosing three lines switches translation off while the line count
    // becomes 3.
    controller.setLines(3);
    if (controller.translation() || controller.lines() != 3)
        return finish(fail("original mode restore"));
    return finish(pass("floating lyric offscreen drawing and persistent bilingual selection; no "
                       "network, playback, windows shown or user settings changed"));
}

// Runs the timeline, layout, browser clock and menu view checks in order and answers the name of
// the first one that fails, or nothing when all of them hold.
std::optional<std::string> menuLyricsFailure() {
    MenuLyricTimeline timeline;
    // The lines are given out of order, 10 before 1; the expected answers show them read by time:
    // nothing before 1, the first line from 1 until 10, the second at 11, and nothing for a track
    // that was not loaded.
    timeline.replace(
        {{"track", "one"},
         {"lines", {{{"time", 10}, {"text", "第二句"}}, {{"time", 1}, {"text", "第一句"}}}}},
        "one");
    if (timeline.line("one", 0) || timeline.line("one", 1) != "第一句" ||
        timeline.line("one", 2) != "第一句" || timeline.line("one", 11) != "第二句" ||
        timeline.line("two", 11))
        return "local lyric clock";
    // At 5.5, between lines at 1 and 10, the expected progress 0.5 equals (5.5 - 1) / (10 - 1).
    auto frame = timeline.frame("one", 5.5, 16);
    if (frame.current != "第一句" || frame.next != "第二句" ||
        std::abs(frame.progress - 0.5) > 1e-9)
        return "floating lyric frame";
    MenuLyricTimeline translated;
    translated.replace({{"track", "one"},
                        {"lines",
                         {{{"time", 1}, {"text", "First"}, {"translation", "第一句译文"}},
                          {{"time", 10}, {"text", "Second"}}}}},
                       "one");
    using Texts = std::array<std::string, 3>;
    // With two display lines and translation on, a line with a translation shows it in the second
    // slot and a line without one leaves that slot empty; a frame for a track other than the
    // loaded one has no translation.
    if (translated.frame("one", 2, 0).displayTexts(2, true) != Texts{"First", "第一句译文", ""} ||
        translated.frame("one", 11, 0).displayTexts(2, true) != Texts{"Second", "", ""} ||
        !translated.frame("old", 2, 0).translation.empty())
        return "translation timing / missing / stale isolation";
    // Loading a new track whose line has no translation must leave nothing of the previous track's
    // translation behind.
    translated.replace({{"track", "two"}, {"lines", {{{"time", 0}, {"text", "New song"}}}}}, "two");
    if (!translated.frame("two", 2, 0).translation.empty())
        return "translation reset";
    // For each line count the heights run from the smallest, 74 plus 24 per extra line (122 for
    // three lines), up to 300; each line must fit its step and the last line must end at least
    // 15.9 above the bottom.
    for (int lines = 1; lines <= 3; ++lines)
        for (double height : {74.0 + 24 * (lines - 1), 140.0, 300.0}) {
            auto layout = DesktopLyricLayout::compute(height, 30, lines);
            if (layout.lineHeight > layout.lineStep + 1e-9 ||
                layout.firstLineY + layout.lineStep * (lines - 1) + layout.lineHeight >
                    height - 15.9)
                return "adaptive floating layout";
        }
    // The payload names track old while the requested track is one, so the replace must be ignored
    // and the earlier lines kept.
    timeline.replace({{"track", "old"}, {"lines", {{{"time", 0}, {"text", "过期歌词"}}}}}, "one");
    if (timeline.line("one", 11) != "第二句")
        return "stale track rejection";
    timeline.clear();
    if (timeline.line("one", 11))
        return "lyric reset";
    BrowserLyricClock clock;
    clock.start(Json{{"track", "web"}});
    // One second after arrival the clock reads 11.5, counting the 500 ms age plus the elapsed
    // second; the expected 16 at 110 and nothing at 116 fix how far it extrapolates before the
    // reading goes stale.
    clock.accept(
        {{"track", "web"}, {"position", 10}, {"duration", 100}, {"paused", false}, {"ageMs", 500}},
        100);
    auto near = [](std::optional<double> value, double expected) {
        return value && std::abs(*value - expected) < 0.001;
    };
    if (!near(clock.read(101), 11.5) || !near(clock.read(110), 16) || clock.read(116))
        return "browser extrapolation/stale limit";
    // A paused report holds its position: 20 at 120 still reads 20 three seconds later.
    clock.accept({{"track", "web"}, {"position", 20}, {"paused", true}}, 120);
    if (!near(clock.read(123), 20))
        return "browser pause";
    // A seeking report is taken at its position even though it jumps back from 20 to 2.
    clock.accept({{"track", "web"}, {"position", 2}, {"paused", false}, {"seeking", true}}, 124);
    if (!near(clock.read(125), 2))
        return "browser seek";
    // A report for another track is ignored, so the reading stays at the seek position.
    clock.accept({{"track", "old"}, {"position", 88}, {"paused", false}}, 125);
    if (!near(clock.read(126), 2))
        return "stale browser track";
    clock.reset();
    if (clock.read(126))
        return "browser reset";
    clock.start(Json{{"track", "events"}});
    // In event mode an anchor of 10 at 200 reads 22 at 212 and 54 at 244, one second per second,
    // and answers nothing at 245.
    Json event = {{"track", "events"}, {"position", 10},       {"duration", 100},
                  {"paused", false},   {"clockMode", "event"}, {"anchor", true}};
    clock.accept(event, 200);
    if (!near(clock.read(212), 22) || !near(clock.read(244), 54) || clock.read(245))
        return "event clock heartbeat grace";
    event["position"] = 20;
    // The anchor of 20 at 250 predicts 30 at 260; the non-anchor heartbeat of 30.4 arriving then
    // still reads 30 at 260, yet 32.4 at 262, so the 0.4 difference is not applied at once.
    clock.accept(event, 250);
    event["position"] = 30.4;
    event["anchor"] = false;
    clock.accept(event, 260);
    if (!near(clock.read(260), 30) || !near(clock.read(262), 32.4))
        return "heartbeat smoothing";
    event["position"] = 4;
    event["paused"] = true;
    event["anchor"] = true;
    // A paused anchor at 4 still reads 4 fifteen seconds later and the clock reports it is not
    // moving.
    clock.accept(event, 265);
    if (!near(clock.read(280), 4) || clock.moving())
        return "event pause";
    MainQueueGLib mainQueue;
    // Both the short line and thirty repeats of the long phrase must answer 129, so the menu width
    // does not follow the text.
    MenuLyricView view(mainQueue, systemClock());
    std::string longLine;
    for (int i = 0; i < 30; ++i)
        longLine += "很长的歌词 ";
    if (view.update("短句") != 129 || view.update(longLine) != 129)
        return "fixed menu lyric width";
    return std::nullopt;
}

int menuLyrics() {
    if (auto failure = menuLyricsFailure())
        return fail(*failure);
    return pass("menu lyrics timing, backward seek, stale track and stop reset; no playback or "
                "network started");
}

// The eight forms a launch link must never pass with, for each built-in site.
std::vector<std::string> untrustedLaunchLinks(const std::string& site) {
    // In order: no site, a site off the allowlist, an extra parameter, a repeated site, another
    // action, an extra path, a fragment, and another scheme.
    return {"brackel-audio://launch",
            "brackel-audio://launch?site=https://evil.example",
            "brackel-audio://launch?site=" + site + "&command=play",
            "brackel-audio://launch?site=" + site + "&site=" + site,
            "brackel-audio://play?site=" + site,
            "brackel-audio://launch/run?site=" + site,
            "brackel-audio://launch?site=" + site + "#top",
            "https://launch?site=" + site};
}

// For each allowed origin the plain launch link must answer exactly that origin and each of the
// eight variants must answer nothing; the first mismatch fails the whole test.
int launchLinks() {
    for (const auto& site : endpoints::allowedOrigins) {
        if (Helper::launchOrigin("brackel-audio://launch?site=" + site) != site)
            return fail("site launch URL");
        for (const auto& link : untrustedLaunchLinks(site))
            if (Helper::launchOrigin(link))
                return fail("untrusted launch URL accepted");
    }
    return pass("launch URL allowlist, duplicate/unknown parameters and non-launch actions "
                "rejected; no application/network started");
}

// Enumerates the outputs and checks that an unknown device is refused both ways without the
// system output moving.
int outputDevices() {
    MainQueueGLib mainQueue;
    AudioSystemPulse audioSystem(mainQueue, "brackel.MirnAudioHelper.self-test");
    auto defaults = DefaultsFile::privateSuite("brackel.MirnAudioHelper.self-test");
    // The Pulse audio system and private defaults become the process-wide AudioDevice backends
    // before any query; they are uninstalled with null before the suite is removed.
    AudioDevice::install(&audioSystem, defaults.get());
    auto count = AudioDevice::all().size();
    // Recorded first so that the refused requests can be checked not to have moved the system
    // output.
    auto before = AudioDevice::systemOutput();
    const std::string unknown = "brackel.self-test.no-such-device";
    bool refused = false;
    try {
        AudioDevice::setSystemOutput(unknown);
    } catch (const DomainError&) {
        refused = true;
    }
    bool engineRefused = false;
    {
        Engine engine({systemClock(), *defaults});
        try {
            engine.selectOutput(unknown);
        } catch (const DomainError&) {
            engineRefused = true;
        }
    }
    bool unchanged = AudioDevice::systemOutput() == before;
    AudioDevice::install(nullptr, nullptr);
    defaults->removeSuite();
    if (!refused || !engineRefused || !unchanged)
        return fail("invalid output device accepted");
    // The output count is only reported; any count, zero included, still passes.
    return pass("Core Audio enumeration (" + std::to_string(count) +
                " outputs) and invalid-device rejection; no playback or device switch");
}
} // namespace

// The table is built on the first call. An update self-test run mode skips the table and needs two
// files, archive then manifest, and at() throws if fewer are given. An option not in the table
// fails with its first two characters dropped, so --self-test-foo reports self-test-foo.
int runSelfTest(const RunMode& mode) {
    static const std::map<std::string, std::function<int()>> available{
        {"--self-test-loading-deadlines", loadingDeadlines},
        {"--self-test-cache-options", cacheOptions},
        {"--self-test", outputDevices},
        {"--self-test-floating-lyrics", floatingLyrics},
        {"--self-test-menu-lyrics", menuLyrics},
        {"--self-test-launch-links", launchLinks},
        {"--self-test-local-document", selftest::localDocument},
        {"--self-test-local-audio", selftest::localAudio},
        {"--self-test-desktop-window", selftest::desktopWindow},
        {"--self-test-playback-save", selftest::playbackSave},
    };
    if (mode.kind == RunMode::Kind::updateSelfTest)
        return selftest::updates(mode.files.at(0), mode.files.at(1));
    if (auto it = available.find(mode.option); it != available.end())
        return it->second();
    return fail(mode.option.substr(2) + ": not available in this build");
}

} // namespace mirn
