// The client page's first paint of the library in the real web shell against the site double:
// from the start of the document's load to the first frame that shows the first playlist's
// songs (the page marks it), for a listener who is signed in. Loads the page several times and
// prints each figure and the median.
// Runs inside hermetic-run:  build/default/hermetic-run -- build/default/tests/page_bench [RUNS]
// With MIRN_PAGE_BENCH_DETAIL=1 each load also prints the page's timing entries (its requests,
// first contentful paint and the mark).
#include "BuildSettings.h"
#include "desktop/web/DesktopWeb.h"
#include "desktop/webkit/WebWindowGtk.h"
#include "fakes/MemoryDefaults.h"
#include "fakes/RecordingShellClient.h"
#include "platform/glib/MainQueueGLib.h"
#include "support/ClientPage.h"
#include "support/RunLoop.h"
#include "support/SiteDoubleProcess.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtk/gtk.h>
#include <vector>

using namespace mirn;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string clientUrl = std::string(build::standardSiteOrigin) + "/netease.html";
const fs::path desktopBundle = fs::path(MIRN_BUNDLES_DIR) / "Brackel电台.app";

std::optional<fs::path> bundleResource(const std::string& name, const std::string& extension,
                                       const std::string& folder) {
    auto found = desktopBundle / "Contents/Resources" / folder / (name + "." + extension);
    return fs::exists(found) ? std::optional(found) : std::nullopt;
}

class Bench {
public:
    Bench()
        : m_home(fs::temp_directory_path() / "mirn-page-bench"),
          m_shell(
              {m_queue, systemClock(), m_defaults, [](const std::string&) {},
               [](const Alert&) { return 0; }, bundleResource},
              std::make_shared<testing::RecordingShellClient>(),
              [this](WebWindowDelegate& delegate, const WebWindowSetup& setup) {
                  auto made = std::make_unique<WebWindowGtk>(
                      delegate, setup,
                      WebWindowEnvironment{m_queue, m_home / "data", m_home / "cache",
                                           desktopBundle / "Contents/Frameworks/WebExtensions"});
                  m_window = made.get();
                  return made;
              }) {}

    Json run(const std::string& body) {
        std::optional<ScriptOutcome> outcome;
        m_window->callAsync(body, Json::object(), [&](ScriptOutcome done) { outcome = done; });
        testing::runLoopUntil([&] { return outcome.has_value(); }, 10s);
        return outcome && !outcome->failed ? outcome->value : Json();
    }
    bool until(const std::string& condition) {
        return testing::runLoopUntil(
            [&] { return run("return Boolean(" + condition + ")") == true; }, 20s);
    }

    // Loads the page and answers its paint mark in milliseconds, or a negative number.
    double load() {
        if (m_loaded)
            m_shell.reload();
        else
            m_shell.openLocal(clientUrl);
        // Frames are drawn, and so marked, only for a window on screen.
        m_shell.showWindow();
        m_loaded = true;
        if (!testing::runLoopUntil([&] { return m_shell.resident(); }, 20s))
            return -1;
        if (!until(std::string(testing::signInFormShown) +
                   " || performance.getEntriesByName('mirn:library-painted').length"))
            return -1;
        auto mark = run("const mark = performance.getEntriesByName('mirn:library-painted')[0];"
                        "return mark ? mark.startTime : null");
        return mark.is_number() ? mark.get<double>() : -1;
    }

    bool signIn() {
        if (run(std::string("return Boolean(") + testing::signInFormShown + ")") != true)
            return true;
        run(testing::signInScript("demo", "demo"));
        return until("performance.getEntriesByName('mirn:library-painted').length");
    }

private:
    fs::path m_home;
    MainQueueGLib m_queue;
    testing::MemoryDefaults m_defaults;
    WebWindowGtk* m_window = nullptr;
    DesktopWeb m_shell;
    bool m_loaded = false;
};

} // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    if (!std::getenv("MIRN_HERMETIC_RUN") || !gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "page bench: run inside hermetic-run\n");
        return 2;
    }
    testing::SiteDoubleProcess site;
    Bench bench;
    if (bench.load() < 0 && !bench.signIn()) {
        std::fprintf(stderr, "page bench: the library did not show\n");
        return 1;
    }
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        double painted = bench.load();
        if (painted < 0) {
            std::fprintf(stderr, "page bench: the library did not show\n");
            return 1;
        }
        times.push_back(painted);
        if (std::getenv("MIRN_PAGE_BENCH_DETAIL"))
            std::printf(
                "%s\n",
                bench
                    .run(
                        "return performance.getEntries().map((e) => `${e.entryType} "
                        "${e.name.slice(-40)} ${e.startTime.toFixed(1)}+${e.duration.toFixed(1)}`)")
                    .dump(1)
                    .c_str());
        std::printf("  load %d: library painted %.1f ms after the load began\n", i + 1, painted);
    }
    std::sort(times.begin(), times.end());
    std::printf("client page, first paint of the library (signed in, %d loads): median %.1f ms "
                "(goal: well under 100 ms)\n",
                runs, times[times.size() / 2]);
    return 0;
}
