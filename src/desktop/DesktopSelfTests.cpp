// The web-view self-tests: a shell whose window is never shown, driven on the main loop.
#include "DesktopSelfTests.h"

#include "DesktopAssembly.h"
#include "desktop/web/DesktopWeb.h"

#include <algorithm>
#include <glib.h>

namespace mirn {
namespace {

// Runs the main loop until `done` or until `limit` has passed since `start`.
template <typename Done> bool runUntil(Done done, std::chrono::steady_clock::time_point deadline) {
    // The condition is tested before the deadline, so a condition that already holds answers true
    // even when the deadline has passed.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // With no pending events it sleeps 5 ms instead of spinning; the iteration never blocks,
        // so the deadline is checked again at least every 5 ms plus one dispatch.
        if (!g_main_context_pending(nullptr))
            g_usleep(5000);
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

// Builds the web shell with a window factory that also stores the new WebWindowGtk in `window`;
// callers use `window` as soon as this returns, so they depend on DesktopWeb calling the factory
// while it is constructed.
std::unique_ptr<DesktopWeb> hiddenShell(const DesktopShellServices& services,
                                        std::shared_ptr<DesktopShellClient> client,
                                        WebWindowGtk*& window) {
    // The environment is copied into the factory, so the factory does not depend on this local
    // outliving the call.
    auto where = windowEnvironment(services.mainQueue, Bundle::main());
    return std::make_unique<DesktopWeb>(
        services, std::move(client),
        [&window, where](WebWindowDelegate& delegate, const WebWindowSetup& setup) {
            auto made = std::make_unique<WebWindowGtk>(delegate, setup, where);
            window = made.get();
            return made;
        });
}

} // namespace

// Loads the document, lets the loop run for the request's delay, then runs the script and waits
// for its answer until the limit. For example, with a limit of 10 s and a delay of 3 s the script
// gets the remaining 7 s; with a delay of 15 s the wait ends at 10 s and the script has no time
// left, so `finished` stays false.
PageProbe probeDesktopPage(const DesktopShellServices& services,
                           std::shared_ptr<DesktopShellClient> client,
                           const PageProbeRequest& request) {
    WebWindowGtk* window = nullptr;
    auto shell = hiddenShell(services, std::move(client), window);
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + request.limit;
    shell->loadClientDocument(request.document, request.baseUrl);
    PageProbe probe;
    // The condition is never true, so this is only a timed wait that keeps the main loop running
    // while the page loads.
    runUntil([] { return false; }, std::min(deadline, start + request.delay));
    std::optional<ScriptOutcome> outcome;
    window->callAsync(request.script, Json::object(),
                      [&outcome](ScriptOutcome result) { outcome = std::move(result); });
    // `finished`, `failed` and `value` are set only when the script answered before the deadline;
    // on a timeout they keep their defaults.
    if (runUntil([&] { return outcome.has_value(); }, deadline)) {
        probe.finished = true;
        probe.failed = outcome->failed;
        probe.value = outcome->value;
    }
    // Whether the window is on the client page is recorded even when the script timed out.
    probe.trusted = shell->isClientPage(window->currentUrl());
    shell->shutdown();
    return probe;
}

// Fails on a layout problem first; otherwise a close request must be refused and must leave the
// shell running, with the window still deciding navigation. Nothing means both checks passed.
std::optional<std::string> checkDesktopWindow(const DesktopShellServices& services,
                                              std::shared_ptr<DesktopShellClient> client) {
    WebWindowGtk* window = nullptr;
    auto shell = hiddenShell(services, std::move(client), window);
    if (auto problem = window->layoutProblem())
        return problem;
    if (window->askToClose() || shell->closing() || !window->decidesNavigation())
        return "FAIL close-to-menu residency";
    shell->shutdown();
    return std::nullopt;
}

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A page whose save function counts its calls and answers at once.
constexpr const char* countingSavePage =
    "<html><body><script>window.savesCounted=0;window.MirnRadioPlayback={save(){"
    "window.savesCounted+=1;return true;}};</script></body></html>";
// Replaces the page's save with one that resolves only after 1200 ms; the script's own `return
// true` is what pageValue reports when the replacement is in place.
constexpr const char* slowSave =
    "window.MirnRadioPlayback.save=()=>new Promise(done=>setTimeout(()=>done(true),1200));"
    "return true";

// Runs `script` in the page and answers its value, or nothing when it failed or `deadline` passed.
std::optional<Json> pageValue(WebWindowGtk& window, const char* script,
                              SteadyClock::time_point deadline) {
    std::optional<ScriptOutcome> outcome;
    window.callAsync(script, Json::object(),
                     [&](ScriptOutcome done) { outcome = std::move(done); });
    // A failed script and a missed deadline both answer nothing, so callers cannot tell one from
    // the other.
    if (!runUntil([&] { return outcome.has_value(); }, deadline) || outcome->failed)
        return std::nullopt;
    return outcome->value;
}

// State shared by the steps of the save check: one deadline for the whole check, and a count of
// save callbacks that keeps growing across saves.
struct SaveRun {
    DesktopWeb& shell;
    WebWindowGtk& window;
    SteadyClock::time_point deadline;
    int callbacks = 0;

    // Starts a save and answers how long its callback took, or nothing at the deadline.
    std::optional<SteadyClock::duration> save() {
        // The count before this save, so the wait is for a new callback and not one left from an
        // earlier save.
        int before = callbacks;
        auto started = SteadyClock::now();
        // The callback captures `this`, so the run has to outlive every callback the shell may
        // still make.
        shell.savePlaybackBeforeExit([this] { ++callbacks; });
        if (!runUntil([&] { return callbacks > before; }, deadline))
            return std::nullopt;
        return SteadyClock::now() - started;
    }
};

// Runs the checks in order: a quick save answered once and counted once by the page, then a slow
// save answered at the limit, then a wait to see that the slow save's late answer brings no second
// callback.
std::optional<std::string> playbackSaveFailure(SaveRun& run) {
    // Two seconds with the main loop running, so the page and its save function are in place
    // before the first save.
    runUntil([] { return false; }, SteadyClock::now() + 2s);
    if (!run.save())
        return "FAIL playback save test timed out";
    auto counted = pageValue(run.window, "return window.savesCounted", run.deadline);
    // Exactly one callback, exactly one call counted by the page, and a shell that is still
    // running after the save.
    if (run.callbacks != 1 || counted != Json(1) || run.shell.closing())
        return "FAIL playback save before teardown";
    if (pageValue(run.window, slowSave, run.deadline) != Json(true))
        return "FAIL delayed save fixture";
    auto took = run.save();
    if (!took)
        return "FAIL playback save test timed out";
    // The page answers at 1200 ms, so the callback must come from the shell's own limit instead;
    // 700 to 1100 ms accepts a limit of about 0.8 s with some room for loop latency.
    if (*took < 700ms || *took > 1100ms)
        return "FAIL quit deadline";
    // Waits up to 1.7 s more, capped by the deadline, which covers the page's promise resolving at
    // 1200 ms; a third callback from that late answer would fail the next check.
    runUntil([] { return false; }, std::min(run.deadline, SteadyClock::now() + 1700ms));
    if (run.callbacks != 2)
        return "FAIL duplicate/missing save callback";
    return std::nullopt;
}

} // namespace

// The real page's save, at once and then past the 0.8-second limit, each answered exactly once.
std::optional<std::string> checkPlaybackSave(const DesktopShellServices& services,
                                             std::shared_ptr<DesktopShellClient> client,
                                             const std::string& clientUrl) {
    WebWindowGtk* window = nullptr;
    auto shell = hiddenShell(services, std::move(client), window);
    shell->loadClientDocument(countingSavePage, clientUrl);
    // Eight seconds for the whole check: the 2 s settle, two saves of under 1.1 s each, and the
    // 1.7 s wait all fit.
    SaveRun run{*shell, *window, SteadyClock::now() + 8s};
    auto failure = playbackSaveFailure(run);
    // The shell is shut down on every outcome of the check, pass or fail.
    shell->shutdown();
    return failure;
}

} // namespace mirn
