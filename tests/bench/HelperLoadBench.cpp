// What the user waits for in the helper edition, inside hermetic-run: from the site queuing a
// "load" to the state report that says "playing" (poll, routing, tick and report included). The
// helper core in process with libcurl against the site double, real libmpv and the GLib loop, on
// an ideal in-memory output device.
#include "fakes/FakeAudioSystem.h"
#include "support/InProcessHelper.h"
#include "support/RunLoop.h"
#include "support/SiteDoubleProcess.h"

#include <algorithm>
#include <cstdio>

using namespace mirn;
using namespace mirn::testing;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {
const std::string streamPath = "/api/drive/native/stream/abcdefghijklmnopqrstuvwxyz012345";

// Asks the site double for every registration and answers the `lastState` of the one whose code
// matches, or null when none matches; `reportedStatus` rejects that null through its `is_object()`
// check.
Json lastState(SiteDoubleProcess& site, const std::string& code) {
    for (const auto& registration : site.control("GET", "native/registrations"))
        if (registration["code"] == code)
            return registration["lastState"];
    return nullptr;
}
} // namespace

int main(int argc, char** argv) {
    // The first argument gives the number of runs, clamped to at least 1, so a non-numeric
    // argument (which `atoi` reads as 0) still gives one run; without an argument there are 9.
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    SiteDoubleProcess site;
    site.control("POST", "native/settings", R"({"pollHoldMs": 20000, "streamSeconds": 60})");
    FakeAudioSystem audio;
    audio.deviceList.push_back({{1, "null-dac", "Null DAC", true}});
    audio.defaultId = 1;
    // The set-up callback installs the fake audio system with the helper's own defaults, so the
    // helper sees the single null DAC as its default output.
    InProcessHelper run(
        [&audio](HelperServices& services) { AudioDevice::install(&audio, &services.defaults); });
    auto& helper = run.helper;
    // The helper's code is needed to claim it on the site double, so the bench gives up with
    // status 1 if no code appears within 10 s.
    if (!runLoopUntil([&] { return !helper->code().empty(); }, 10s))
        return 1;
    auto code = helper->code();
    site.control("POST", "native/claim", Json{{"code", code}}.dump());
    runLoopUntil([&] { return helper->paired(); }, 10s);

    auto queueCommand = [&](Json command) {
        site.control("POST", "native/commands",
                     Json{{"code", code}, {"commands", {std::move(command)}}}.dump());
    };
    // A report counts only when its `ack` equals the given sequence and its status matches, so an
    // older report with the same status is not taken for the current command.
    auto reportedStatus = [&](std::int64_t ack, const char* status) {
        auto state = lastState(site, code);
        return state.is_object() && state.value("ack", -1) == ack && state["status"] == status;
    };
    std::vector<double> waits;
    // Each command takes the next sequence number, so run 0 queues load 1 and stop 2, and run 1
    // queues load 3.
    std::int64_t sequence = 0;
    for (int run = 0; run < runs; ++run) {
        // The clock starts before the command is queued, so the wait covers the helper's poll, the
        // routing, the tick and the report back.
        auto start = SteadyClock::now();
        queueCommand({{"sequence", ++sequence},
                      {"action", "load"},
                      {"track", "bench-" + std::to_string(run)},
                      {"path", streamPath},
                      {"position", 0},
                      {"paused", false}});
        if (!runLoopUntil([&] { return reportedStatus(sequence, "playing"); }, 20s)) {
            std::fprintf(stderr, "no playing report: %s\n", lastState(site, code).dump().c_str());
            return 1;
        }
        waits.push_back(
            std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
        queueCommand({{"sequence", ++sequence}, {"action", "stop"}});
        // Waiting for "idle" after each stop means the next load starts from a stopped helper, and
        // this wait is kept out of the timings.
        runLoopUntil([&] { return reportedStatus(sequence, "idle"); }, 20s);
    }
    run.quit();
    AudioDevice::install(nullptr, nullptr);
    // The first wait is read before sorting, because the sort loses the run order.
    double first = waits.front();
    std::sort(waits.begin(), waits.end());
    std::printf("helper edition, %d loads queued by the site double\n", runs);
    std::printf("  queued -> \"playing\" reported   median %.1f ms (min %.1f, max %.1f)\n",
                waits[waits.size() / 2], waits.front(), waits.back());
    std::printf("  the first of them                %.1f ms (libmpv is loaded by it)\n", first);
    return 0;
}
