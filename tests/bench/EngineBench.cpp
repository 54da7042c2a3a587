// Engine benchmark, inside hermetic-run: the time from a "load" command to the first "playing"
// snapshot against the site double on loopback (median of several runs), side by side with bare
// libmpv on the same stream with the same output, header and certificate options (runs
// interleaved), the stream requests each load makes, and the cost of one snapshot() while a
// stream plays. Real libmpv on an ideal in-memory device; then, apart, what a load asks the real
// sound server before libmpv starts.
#include "BuildSettings.h"
#include "audio/Engine.h"
#include "bench/BareMpv.h"
#include "fakes/FakeAudioSystem.h"
#include "fakes/MemoryDefaults.h"
#include "platform/glib/MainQueueGLib.h"
#include "platform/pulse/AudioSystemPulse.h"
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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double bareLoad(const std::string& token) {
    std::string url = std::string(build::standardSiteOrigin) + streamPath;
    std::string header = "Authorization: Bearer " + token;
    const char* options[] = {"config",
                             "no",
                             "ytdl",
                             "no",
                             "vid",
                             "no",
                             "vo",
                             "null",
                             "ao",
                             "null",
                             "audio-device",
                             "null",
                             "http-header-fields",
                             header.c_str(),
                             "tls-verify",
                             "yes",
                             "stream-lavf-o",
                             "tcp_nodelay=1",
                             nullptr};
    return bare_mpv_load_ms(url.c_str(), options);
}

// The sound-server round trips of a load before libmpv starts (the selected output, who holds it,
// what plays it exclusively, taking it; given back after each run), against the hermetic
// PulseAudio server. Median in milliseconds, or -1 without an output.
double deviceChecksMs(int runs) {
    MainQueueGLib queue;
    AudioSystemPulse sound(queue, "engine-bench");
    MemoryDefaults defaults;
    AudioDevice::install(&sound, &defaults);
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        auto start = SteadyClock::now();
        auto device = AudioDevice::selected();
        if (!device)
            break;
        device->exclusiveOwner();
        sound.exclusiveOutput(device->id);
        sound.take(device->id);
        times.push_back(millisecondsSince(start));
        sound.giveBack(device->id);
    }
    AudioDevice::install(nullptr, nullptr);
    return times.empty() ? -1 : median(times);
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

    std::vector<double> loadTimes, bareTimes;
    std::size_t streamRequests = 0;
    for (int run = 0; run < runs; ++run) {
        double bare = bareLoad(token);
        if (bare < 0) {
            std::fprintf(stderr, "bare libmpv could not load the stream\n");
            return 1;
        }
        bareTimes.push_back(bare);
        auto requestsBefore = site.requestsTo(streamPath).size();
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
        engine.stop();
        streamRequests += site.requestsTo(streamPath).size() - requestsBefore;
    }
    engine.apply(loadCommand(), build::standardSiteOrigin, token);
    while (engine.snapshot()["status"] != "playing")
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const int snapshots = 20000;
    auto start = SteadyClock::now();
    for (int i = 0; i < snapshots; ++i)
        engine.snapshot();
    double snapshotMicros = millisecondsSince(start) * 1000 / snapshots;
    engine.stop();
    AudioDevice::install(nullptr, nullptr);

    std::printf("engine, %d loads against the site double on loopback\n", runs);
    double engineMedian = median(loadTimes), bareMedian = median(bareTimes);
    std::printf("  load -> playing   median %.1f ms (min %.1f, max %.1f)\n", engineMedian,
                *std::min_element(loadTimes.begin(), loadTimes.end()),
                *std::max_element(loadTimes.begin(), loadTimes.end()));
    std::printf("  bare libmpv       median %.1f ms (min %.1f, max %.1f)\n", bareMedian,
                *std::min_element(bareTimes.begin(), bareTimes.end()),
                *std::max_element(bareTimes.begin(), bareTimes.end()));
    std::printf("  engine / bare     %.2f (goal: at most 1.10)\n", engineMedian / bareMedian);
    std::printf("  stream requests   %.2f per load at position 0 (goal: 1)\n",
                double(streamRequests) / runs);
    std::printf("  snapshot()        %.1f us each while playing (%d calls)\n", snapshotMicros,
                snapshots);
    std::printf("  device checks     median %.2f ms per load on the PulseAudio server\n",
                deviceChecksMs(runs));
    return 0;
}
