// The self-test modes that need a web view. The web view lives in the desktop module, so these
// run from the desktop bundle; the helper's side of the local road runs here, in the executable.
#include "app/Helper.h"
#include "edition/DesktopModuleLoader.h"
#include "lyrics/BrowserLyricClock.h"
#include "platform/Bundle.h"
#include "platform/curl/HttpSessionCurl.h"
#include "platform/glib/MainQueueGLib.h"
#include "platform/gtk/ApplicationGtk.h"
#include "platform/posix/DefaultsFile.h"
#include "selftests/SelfTests.h"
#include "site/SiteEndpoints.h"

#include <cmath>

namespace mirn::selftest {
namespace {

using namespace std::chrono_literals;

// Taken from the build configuration; the client's origin and each page URL below use it.
const std::string standardSite = build::standardSiteOrigin;

// The fixed stand-in for the helper: the standard site, no pairing code; repairs and site
// choices do nothing. Local audio goes to `helper` when one is given.
class FixedClient final : public DesktopShellClient {
public:
    explicit FixedClient(std::shared_ptr<Helper> helper = {}) : m_helper(std::move(helper)) {}

    std::string origin() override { return standardSite; }
    Credentials credentials() override { return {"", false}; }
    void repair() override {}
    void selectSite(const std::string&) override {}
    Json readSettings() override { return Json::object(); }
    void settingsAction(const std::string&) override {}
    // Without a helper a local audio request answers a JSON error object instead of throwing, so
    // the page still gets a reply.
    Json audioRequest(const std::string& path, const Json& body) override {
        return m_helper ? m_helper->localAudio(path, body) : Json{{"error", "本地音频尚未就绪。"}};
    }
    void audioDisconnected() override {}
    void authorizationReady() override {}
    void removeOutputObserver() override {}
    void openRecords() override {}
    void quit() override {}

private:
    std::shared_ptr<Helper> m_helper;
};

// What the web-view modes share: a display, the main queue, throw-away defaults and the module.
struct WebViewBench {
    // Initializes GTK with no arguments and loads the desktop module from the bundle's private
    // frameworks; the outcome of each is kept for problem() to report.
    WebViewBench() : defaults(DefaultsFile::privateSuite("brackel.MirnAudioHelper.webview")) {
        int argc = 0;
        char** argv = nullptr;
        display = ApplicationGtk::initialize(argc, argv, true);
        module = DesktopModule::load(Bundle::main().privateFrameworksDirectory() /
                                     desktopModuleFileName);
    }
    // Removes the throw-away defaults suite when the bench is destroyed, after the mode has
    // finished with it.
    ~WebViewBench() { defaults->removeSuite(); }

    // Nothing when the bench is ready, else why not.
    std::optional<std::string> problem() const {
        if (!display)
            return "no display";
        // All three module entry points must be present even though a mode uses only one; the
        // module's own load problem is preferred over the generic text.
        if (!module.entry || !module.entry->probePage || !module.entry->checkWindow ||
            !module.entry->checkPlaybackSave)
            return module.problem.empty() ? "desktop module without self-tests" : module.problem;
        return std::nullopt;
    }

    DesktopShellServices services() {
        // The two callbacks ignore their input, an alert always answers -1, and resources resolve
        // from the main bundle.
        return {queue,
                systemClock(),
                *defaults,
                [](const std::string&) {},
                [](const Alert&) { return -1; },
                [](const std::string& name, const std::string& extension,
                   const std::string& subdirectory) {
                    return Bundle::main().resource(name, extension, subdirectory);
                }};
    }

    MainQueueGLib queue;
    std::unique_ptr<DefaultsFile> defaults;
    bool display = false;
    DesktopModule module;
};

// The page's side of the local road: the browser plays "test" with its lyrics, a stale and an
// unknown command are refused, then the browser pauses.
constexpr const char* localAudioScript = R"JS(
const road = window.webkit.messageHandlers.mirnAudio;
const command = (body) => road.postMessage({path: '/api/drive/native/command', body});
await command({action: 'browser-start', track: 'test', title: 'Local'});
await command({action: 'browser-progress', track: 'test', position: 1, duration: 180,
               paused: false, waiting: false, rate: 1, anchor: true});
await command({action: 'lyrics', track: 'test',
               lines: [{time: 0, text: 'First'}, {time: 2, text: 'Second'}]});
const old = await command({action: 'browser-progress', track: 'old', position: 1, duration: 180,
                           paused: false, waiting: false, rate: 1, anchor: true});
const unknown = await command({action: 'execute'});
await command({action: 'browser-progress', track: 'test', position: 2, duration: 180,
               paused: true, waiting: false, anchor: true});
const state = await road.postMessage({path: '/api/drive/native/status', body: {}});
return {stale: old.status === 409, unknown: typeof unknown.error === 'string', state};
)JS";

// A desktop-edition helper that is never started; the probe's shell stands in for its own.
std::shared_ptr<Helper> unstartedHelper(WebViewBench& bench, ApplicationGtk& application) {
    // makeDesktopShell answers null, so the helper has no shell of its own; sessions use curl on
    // the bench's queue.
    return Helper::create({
        .mainQueue = bench.queue,
        .clock = systemClock(),
        .defaults = *bench.defaults,
        .application = application,
        .makeSession =
            [&bench](HttpSessionConfiguration configuration) {
                return std::make_unique<HttpSessionCurl>(bench.queue, std::move(configuration));
            },
        .makeDesktopShell = [](std::shared_ptr<DesktopShellClient>) { return nullptr; },
    });
}

// Runs the page script in a real web view against the unstarted helper, then checks the state it
// left: stale and unknown commands refused, the browser clock paused, Second current at 2 seconds,
// and no token or poll, which the test takes as no site contacted.
std::optional<std::string> localAudioFailure(WebViewBench& bench) {
    ApplicationGtk application;
    auto helper = unstartedHelper(bench, application);
    auto probe = bench.module.entry->probePage(
        bench.services(), std::make_shared<FixedClient>(helper),
        {standardSite + "/netease.html", "<html><body>Local audio test</body></html>",
         localAudioScript, 2s, 10s});
    if (!probe.finished)
        return "local audio test timeout";
    if (probe.failed)
        return "local audio bridge: the page's script failed";
    if (probe.value.value("stale", false) != true || probe.value.value("unknown", false) != true)
        return "local audio bridge: stale or unknown command accepted";
    if (helper->browserClock().moving())
        return "local audio bridge: the browser clock did not pause";
    if (helper->lyrics().frame("test", 2, 0).current != "Second")
        return "local audio bridge: lyric frame";
    if (!helper->token().empty() || helper->pollInFlight())
        return "local audio bridge: a site was contacted";
    // A separate clock in local mode reads position 1 at 10 and 61 at 70, following elapsed time
    // across a 60-second gap.
    BrowserLyricClock background;
    background.start(Json{{"track", "background"}});
    background.accept({{"track", "background"},
                       {"position", 1},
                       {"duration", 180},
                       {"paused", false},
                       {"clockMode", "local"}},
                      10);
    auto read = background.read(70);
    if (!read || std::abs(*read - 61) > 1e-6)
        return "suspended-WebView clock continuity";
    // browser-stop for the current track must clear both the clock's track and the lyric frame.
    helper->localAudio("/api/drive/native/command",
                       {{"action", "browser-stop"}, {"track", "test"}});
    if (!helper->browserClock().track().empty() ||
        !helper->lyrics().frame("test", 2, 0).current.empty())
        return "local stop reset";
    return std::nullopt;
}

} // namespace

// Loads inline HTML at the standard site's /netease.html?test=local and has the page report its
// own location as a JSON string; origin, path and query must come back unchanged and the probe
// must mark the page trusted.
int localDocument() {
    WebViewBench bench;
    if (auto problem = bench.problem())
        return fail("local origin or native bridge: " + *problem);
    auto probe = bench.module.entry->probePage(
        bench.services(), std::make_shared<FixedClient>(),
        {standardSite + "/netease.html?test=local", "<html><body><h1>Local UI</h1></body></html>",
         "return JSON.stringify({origin:location.origin,path:location.pathname,"
         "search:location.search})",
         2s, 8s});
    if (!probe.finished)
        return fail("local document timed out");
    // A result that is not a string becomes an empty object, so the comparisons fail and the dump
    // shows what was seen.
    Json seen =
        probe.value.is_string() ? json::objectFrom(probe.value.get<std::string>()) : Json::object();
    if (probe.failed || seen.value("origin", "") != standardSite ||
        seen.value("path", "") != "/netease.html" || seen.value("search", "") != "?test=local")
        return fail("local origin or native bridge: " + seen.dump());
    if (!probe.trusted)
        return fail("local origin or native bridge: the page is not trusted");
    return pass("bundled WK document preserves selected API origin, path, query and trusted "
                "native bridge; no remote page loaded");
}

int localAudio() {
    WebViewBench bench;
    if (auto problem = bench.problem())
        return fail("local audio bridge: " + *problem);
    if (auto failure = localAudioFailure(bench))
        return fail(*failure);
    return pass("real WK local request/reply, complete lyrics, paused clock, stale-track/unknown "
                "rejection, background continuity and stop reset; no server, audio or visible "
                "window");
}

// The layout checks run in the module's checkWindow; this side supplies only services and a fixed
// client.
int desktopWindow() {
    WebViewBench bench;
    if (auto problem = bench.problem())
        return fail("desktop window layout: " + *problem);
    if (auto failure =
            bench.module.entry->checkWindow(bench.services(), std::make_shared<FixedClient>()))
        return selftest::fail(failure->substr(5));
    return pass("integrated traffic lights, opaque window/WebKit backing, internal glass "
                "compositing and close-to-menu residency; no window shown, network or audio "
                "playback started");
}

// The module's checkPlaybackSave runs against the standard site's page; its failure text loses the
// same five-character prefix as in desktopWindow.
int playbackSave() {
    WebViewBench bench;
    if (auto problem = bench.problem())
        return fail("playback save before teardown: " + *problem);
    if (auto failure = bench.module.entry->checkPlaybackSave(
            bench.services(), std::make_shared<FixedClient>(), standardSite + "/netease.html"))
        return fail(failure->substr(5));
    return pass("real WK pre-exit save, 800ms timeout and exactly-once completion; no network, "
                "storage changes, playback or visible window");
}

} // namespace mirn::selftest
