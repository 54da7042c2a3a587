// Engine benchmark, inside hermetic-run: the time from a "load" command to the first "playing"
// snapshot against the site double on loopback (median of several runs), and the cost of one
// snapshot() while a stream plays. Real libmpv on an ideal in-memory device.
#include "BuildSettings.h"
#include "audio/Engine.h"
#include "fakes/FakeAudioSystem.h"
#include "fakes/MemoryDefaults.h"
#include "support/SiteDoubleProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace mirn;
using namespace mirn::testing;
using SteadyClock = std::chrono::steady_clock;

namespace {
const std::string streamPath = "/api/drive/native/stream/abcdefghijklmnopqrstuvwxyz012345";

double millisecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

Json loadCommand() {
    return {{"action", "load"}, {"track", "bench"}, {"path", streamPath}, {"paused", false}};
}
} // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    SiteDoubleProcess site;
    site.control("POST", "native/settings", R"({"streamSeconds": 60})");
    auto token = site.pairedToken();
    FakeAudioSystem audio;
    audio.deviceList.push_back({{1, "null-dac", "Null DAC", true}});
    audio.defaultId = 1;
    MemoryDefaults defaults;
    AudioDevice::install(&audio, &defaults);
    Engine engine({systemClock(), defaults});

    std::vector<double> loadTimes;
    for (int run = 0; run < runs; ++run) {
        auto start = SteadyClock::now();
        engine.apply(loadCommand(), build::standardSiteOrigin, token);
        while (engine.snapshot()["status"] != "playing") {
            if (engine.status() == "error" || millisecondsSince(start) > 20000) {
                std::fprintf(stderr, "load failed: %s\n", engine.error().c_str());
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        loadTimes.push_back(millisecondsSince(start));
    }
    std::sort(loadTimes.begin(), loadTimes.end());

    const int snapshots = 20000;
    auto start = SteadyClock::now();
    for (int i = 0; i < snapshots; ++i)
        engine.snapshot();
    double snapshotMicros = millisecondsSince(start) * 1000 / snapshots;
    engine.stop();
    AudioDevice::install(nullptr, nullptr);

    std::printf("engine, %d loads against the site double on loopback\n", runs);
    std::printf("  load -> playing   median %.1f ms (min %.1f, max %.1f)\n",
                loadTimes[loadTimes.size() / 2], loadTimes.front(), loadTimes.back());
    std::printf("  snapshot()        %.1f us each while playing (%d calls)\n", snapshotMicros,
                snapshots);
    return 0;
}
