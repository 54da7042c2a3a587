// The client page's first paint of the library in the real web shell against the site double:
// from the start of the document's load to the first frame that shows the first playlist's
// songs (the page marks it), for a listener who is signed in. Loads the page several times and
// prints each figure and the median.
// Runs inside hermetic-run:  build/default/hermetic-run -- build/default/tests/page_bench [RUNS]
// With MIRN_PAGE_BENCH_DETAIL=1 each load also prints the page's timing entries (its requests,
// first contentful paint and the mark). Then a playlist of ten thousand songs: the time from
// choosing it to its first rows on screen and to its last page listed, and a scroll through it
// (frames longer than a frame and a half at 60 Hz, and how many rows the document holds).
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

// The playlist of ten thousand songs the benchmark adds to the site double.
const std::string longListTitle = "收藏的全部歌曲";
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

    Json run(const std::string& body, std::chrono::seconds limit = 10s) {
        std::optional<ScriptOutcome> outcome;
        m_window->callAsync(body, Json::object(), [&](ScriptOutcome done) { outcome = done; });
        testing::runLoopUntil([&] { return outcome.has_value(); }, limit);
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

    // Opens the playlist `id` and answers the milliseconds to its first rows drawn and to its
    // whole length listed.
    Json openLongList(const std::string& id) {
        return run("const start = performance.now();"
                   "document.querySelector('.playlists li[data-id=\"" +
                   id +
                   "\"] button').click();"
                   "const drawn = await new Promise((done) => { const check = () => {"
                   "  if (document.querySelector('.songs li') &&"
                   "      document.querySelector('.playlist-title').textContent === '" +
                   longListTitle +
                   "')"
                   "    requestAnimationFrame(() => done(performance.now() - start));"
                   "  else requestAnimationFrame(check); }; check(); });"
                   "await new Promise((done) => { const check = () => "
                   "  document.querySelector('.library-message').textContent === '' ? done() :"
                   "  setTimeout(check, 5); check(); });"
                   "return { drawn, listed: performance.now() - start };");
    }

    // Scrolls the open playlist 400 px a frame for 240 frames.
    Json scrollLongList() {
        return run("const view = document.querySelector('.playlist');"
                   "return await new Promise((done) => { const gaps = []; let last;"
                   "  const frame = (now) => { if (last !== undefined) gaps.push(now - last);"
                   "    last = now; view.scrollTop += 400;"
                   "    if (gaps.length < 240) requestAnimationFrame(frame);"
                   "    else done({ longest: Math.max(...gaps),"
                   "      late: gaps.filter((gap) => gap > 25).length, frames: gaps.length,"
                   "      rows: document.querySelectorAll('.songs li').length }); };"
                   "  requestAnimationFrame(frame); });",
                   60s);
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

    auto id = site.control("POST", "web/playlist",
                           Json{{"title", longListTitle}, {"songs", 10000}}.dump())
                  .value("id", std::string());
    if (bench.load() < 0) {
        std::fprintf(stderr, "page bench: the library did not show\n");
        return 1;
    }
    auto opened = bench.openLongList(id);
    auto scrolled = bench.scrollLongList();
    if (!opened.is_object() || !scrolled.is_object()) {
        std::fprintf(stderr, "page bench: the long playlist did not show (%s, %s)\n",
                     opened.dump().c_str(), scrolled.dump().c_str());
        return 1;
    }
    std::printf("a playlist of 10 000 songs: first rows drawn %.1f ms after it was chosen (goal: "
                "under 300 ms), all listed after %.1f ms\n",
                opened.value("drawn", -1.0), opened.value("listed", -1.0));
    std::printf("scrolling it 400 px a frame: %d frames, %d longer than 25 ms, the longest %.1f "
                "ms; %d rows in the document\n",
                scrolled.value("frames", 0), scrolled.value("late", 0),
                scrolled.value("longest", -1.0), scrolled.value("rows", 0));
    return 0;
}
