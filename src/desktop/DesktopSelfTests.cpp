// The web-view self-tests: a shell whose window is never shown, driven on the main loop.
#include "DesktopSelfTests.h"

#include "desktop/web/DesktopWeb.h"

#include <algorithm>
#include <glib.h>

namespace mirn {
namespace {

// Runs the main loop until `done` or until `limit` has passed since `start`.
template <typename Done> bool runUntil(Done done, std::chrono::steady_clock::time_point deadline) {
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (!g_main_context_pending(nullptr))
            g_usleep(5000);
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

std::unique_ptr<DesktopWeb> hiddenShell(const DesktopShellServices& services,
                                        std::shared_ptr<DesktopShellClient> client,
                                        WebWindowGtk*& window) {
    auto where = moduleWindowEnvironment(services.mainQueue);
    return std::make_unique<DesktopWeb>(
        services, std::move(client),
        [&window, where](WebWindowDelegate& delegate, const WebWindowSetup& setup) {
            auto made = std::make_unique<WebWindowGtk>(delegate, setup, where);
            window = made.get();
            return made;
        });
}

} // namespace

PageProbe probeDesktopPage(const DesktopShellServices& services,
                           std::shared_ptr<DesktopShellClient> client,
                           const PageProbeRequest& request) {
    WebWindowGtk* window = nullptr;
    auto shell = hiddenShell(services, std::move(client), window);
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + request.limit;
    shell->loadClientDocument(request.document, request.baseUrl);
    PageProbe probe;
    runUntil([] { return false; }, std::min(deadline, start + request.delay));
    std::optional<ScriptOutcome> outcome;
    window->callAsync(request.script, Json::object(),
                      [&outcome](ScriptOutcome result) { outcome = std::move(result); });
    if (runUntil([&] { return outcome.has_value(); }, deadline)) {
        probe.finished = true;
        probe.failed = outcome->failed;
        probe.value = outcome->value;
    }
    probe.trusted = shell->isClientPage(window->currentUrl());
    shell->shutdown();
    return probe;
}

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

} // namespace mirn
