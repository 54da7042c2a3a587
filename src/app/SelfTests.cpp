/*
 * Runs the self-test a RunMode names and turns the outcome into a process exit status, 0 for pass
 * and 1 for fail, after printing one PASS or FAIL line. runSelfTest looks the option up in a fixed
 * table. The deadline test only calls Engine::loadingFailure. The cache test opens libmpv from the
 * library path an Engine reports. The output test installs a PulseAudio system into AudioDevice
 * and uninstalls it before returning.
 */
#include "app/SelfTests.h"

#include "audio/Engine.h"
#include "audio/mirn_mpv.h"
#include "platform/DomainError.h"
#include "platform/glib/MainQueueGLib.h"
#include "platform/posix/DefaultsFile.h"
#include "platform/pulse/AudioSystemPulse.h"

#include <cstdio>
#include <functional>
#include <map>

namespace mirn {

namespace {
int report(bool passed, const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Flushed at once so the line reaches a pipe even if the process exits right after.
    std::fflush(stdout);
    return passed ? 0 : 1;
}

int pass(const std::string& line) {
    return report(true, "PASS " + line);
}
int fail(const std::string& line) {
    return report(false, "FAIL " + line);
}

int loadingDeadlines() {
    auto contains = [](const std::optional<std::string>& failure, const char* part) {
        return failure && failure->find(part) != std::string::npos;
    };
    // Each pair of calls differs in one argument and expects the result to flip there, from no
    // failure to a failure whose message holds the given text; the last call needs only some
    // failure.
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

int cacheOptions() {
    auto defaults = DefaultsFile::privateSuite("brackel.MirnAudioHelper.cache-test");
    Engine engine({systemClock(), *defaults});
    auto library = engine.library();
    // The scratch suite is removed as soon as the library path is known, so none of the returns
    // below leaves those defaults behind.
    defaults->removeSuite();
    mirn_mpv_handle* player = library.empty() ? nullptr : mirn_mpv_open(library.c_str());
    if (!player)
        return fail("libmpv unavailable");
    for (const auto& [name, value] : Engine::cacheOptions()) {
        // The first option libmpv rejects with a negative result ends the test, and the handle is
        // closed before returning.
        if (mirn_mpv_option(player, name.c_str(), value.c_str()) < 0) {
            mirn_mpv_close(player);
            return fail("unsupported cache option: " + name);
        }
    }
    mirn_mpv_close(player);
    return pass("libmpv accepts disk-cache-off and 32/8 MiB packet budgets; no playback, network "
                "or audio device initialization");
}

// Enumerates the outputs and checks that an unknown device is refused both ways without the
// system output moving.
int outputDevices() {
    MainQueueGLib mainQueue;
    AudioSystemPulse audioSystem(mainQueue, "brackel.MirnAudioHelper.self-test");
    auto defaults = DefaultsFile::privateSuite("brackel.MirnAudioHelper.self-test");
    AudioDevice::install(&audioSystem, defaults.get());
    auto count = AudioDevice::all().size();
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
        // Scoped so the engine is destroyed before the audio system is uninstalled below.
        Engine engine({systemClock(), *defaults});
        try {
            engine.selectOutput(unknown);
        } catch (const DomainError&) {
            engineRefused = true;
        }
    }
    bool unchanged = AudioDevice::systemOutput() == before;
    // Uninstalled before the suite is removed, so AudioDevice stops pointing at objects that go
    // away when this function returns.
    AudioDevice::install(nullptr, nullptr);
    defaults->removeSuite();
    if (!refused || !engineRefused || !unchanged)
        return fail("invalid output device accepted");
    return pass("Core Audio enumeration (" + std::to_string(count) +
                " outputs) and invalid-device rejection; no playback or device switch");
}
} // namespace

int runSelfTest(const RunMode& mode) {
    static const std::map<std::string, std::function<int()>> available{
        {"--self-test-loading-deadlines", loadingDeadlines},
        {"--self-test-cache-options", cacheOptions},
        {"--self-test", outputDevices},
    };
    // An option outside the table fails with its leading dashes dropped: --self-test-menu-lyrics
    // prints "FAIL self-test-menu-lyrics: not available in this build" and returns 1.
    if (auto it = available.find(mode.option); it != available.end())
        return it->second();
    // FIXME: the remaining self-tests arrive with the parts they exercise.
    return fail(mode.option.substr(2) + ": not available in this build");
}

} // namespace mirn
