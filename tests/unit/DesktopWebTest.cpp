// The web shell's rules over an in-memory window: the hand-off, the bridge's tables, the
// navigation and response policies, permissions and the window's close and full-screen flow.
#include "desktop/web/DesktopWeb.h"

#include "BuildSettings.h"
#include "desktop/web/SiteProbe.h"
#include "fakes/FakeHttpSession.h"
#include "fakes/FakeMainQueue.h"
#include "fakes/FakeWebWindow.h"
#include "fakes/MemoryDefaults.h"
#include "fakes/RecordingShellClient.h"

#include <fstream>
#include <unistd.h>
#include <gtest/gtest.h>
#include <thread>

namespace mirn::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The standard site's origin comes from the build settings. client is that site's client page, the
// frame URL that trusted messages and admitted loads are compared with.
const std::string site = build::standardSiteOrigin;
const std::string client = site + "/netease.html";

// Builds a DesktopWeb over fakes. A FakeMainQueue serves as both the main queue and the clock,
// defaults are in memory, and the recording shell client starts with code 12345678. The window
// factory keeps a raw pointer to the FakeWebWindow it makes. Each outward effect, such as browser
// opens, alerts, downloads and HTTP sessions, is kept in a member for the tests to inspect.
class DesktopWebRules : public ::testing::Test {
protected:
    DesktopWebRules() {
        // Moves the shared clock 100 s on before the shell exists, so every time the shell records
        // is well past zero.
        queue.advance(100s);
        // The client document that the resource lookup below finds.
        // AMissingClientDocumentIsReported deletes it to reach the missing-resource path.
        fs::create_directories(resources / "Client");
        std::ofstream(resources / "Client" / "netease.html") << "<p>client</p>";
        DesktopFeatures features;
        // Download messages the shell forwards are collected in downloads. A local file hand-off
        // is answered with only the file count, which the opened-files test reads back as
        // files.count.
        features.downloadsReceive = [this](const Json& message) { downloads.push_back(message); };
        features.localFilesAccept = [](const std::vector<fs::path>& files) {
            return Json{{"count", files.size()}};
        };
        shell = std::make_unique<DesktopWeb>(
            DesktopShellServices{
                .mainQueue = queue,
                .clock = queue,
                .defaults = defaults,
                .openUrl = [this](const std::string& url) { browser.push_back(url); },
                .runAlert =
                    [this](const Alert& alert) {
                        // Each alert is recorded and answered with alertAnswer, which is 1 unless
                        // a test changes it.
                        alerts.push_back(alert);
                        return alertAnswer;
                    },
                .resource = [this](const std::string& name, const std::string& extension,
                                   const std::string& folder) -> std::optional<fs::path> {
                    // A resource resolves to resources/folder/name.extension and only when that
                    // file exists. Removing netease.html therefore makes the lookup return
                    // nullopt.
                    auto file = resources / folder / (name + "." + extension);
                    return fs::exists(file) ? std::optional(file) : std::nullopt;
                },
                .makeSession =
                    [this](HttpSessionConfiguration configuration) {
                        // Each session the shell makes is a FakeHttpSession kept in sessions. The
                        // shell gets a SharedSession around the same shared pointer, so the test
                        // can complete or fail its requests after handing it over.
                        sessions.push_back(
                            std::make_shared<FakeHttpSession>(queue, std::move(configuration)));
                        return std::make_unique<SharedSession>(sessions.back());
                    },
            },
            person,
            [this](WebWindowDelegate& delegate, const WebWindowSetup& setup) {
                // Ownership goes to the shell and only a raw pointer is kept. The pointer is set
                // while DesktopWeb is being constructed, so tests can use window at once, and it
                // stays valid as long as shell lives.
                auto made = std::make_unique<FakeWebWindow>(delegate, setup);
                window = made.get();
                return made;
            },
            std::move(features));
    }
    ~DesktopWebRules() override {
        // The shell and the window it owns are torn down before the resource folder is deleted.
        shell.reset();
        fs::remove_all(resources);
    }

    // The client page loaded and finished, as after a site was chosen; the hand-off the finished
    // load starts has ended without an answer.
    void loadClientPage() {
        // openLocal asks for the client page. The navigation decision for an unknown frame must
        // allow it. The start and finish calls then stand in for the web view completing the load.
        shell->openLocal(client);
        ASSERT_EQ(
            window->delegate.decideNavigation({client, false, NavigationTarget::unknownFrame}),
            NavigationPolicy::allow);
        window->delegate.navigationStarted();
        window->delegate.navigationFinished();
        // Finishing the load sends the hand-off script. Answering it with null, not failed, ends
        // that hand-off, so each test starts with the shell not busy.
        answerScripts(Json());
    }

    // Delivers body on the mirnDesktop channel as if it came from the client page in the main
    // frame, unless frame says otherwise.
    void fromPage(const Json& body, FrameFacts frame = {true, client}) {
        window->delegate.receiveMessage("mirnDesktop", frame, body);
    }

    // Answers every pending script with `value`.
    void answerScripts(const Json& value, bool failed = false) {
        // The pending scripts are taken out first because an answer can make the shell run more
        // scripts. Those land in the emptied list and are not answered in this pass.
        auto pending = std::move(window->scripts);
        window->scripts.clear();
        for (auto& script : pending)
            if (script.done)
                script.done({failed, value});
    }

    // Every open request of the shell's sessions to the site's session path.
    std::vector<std::pair<FakeHttpSession*, std::shared_ptr<FakeHttpSession::Exchange>>>
    openChecks(const std::string& site) const {
        // Only exchanges not yet done are kept, so a check that was already answered is not
        // answered or counted again.
        std::vector<std::pair<FakeHttpSession*, std::shared_ptr<FakeHttpSession::Exchange>>> found;
        for (const auto& session : sessions)
            for (const auto& exchange : session->sent(site + "/api/drive/netease/session"))
                if (!exchange->done)
                    found.emplace_back(session.get(), exchange);
        return found;
    }

    // Answers the site's open checks with `status` and `type`, then lets the shell see it.
    void answerProbe(const std::string& site, int status,
                     const std::string& type = "application/json") {
        // Every open check is completed with an empty JSON object body and the given Content-Type.
        // The queue is then drained so the shell's follow-up work on the main queue runs.
        auto checks = openChecks(site);
        ASSERT_FALSE(checks.empty()) << site;
        for (auto& [session, exchange] : checks)
            session->complete(exchange, status, Json::object(), {{"Content-Type", type}});
        queue.runUntilIdle();
    }

    // Counts the settings publishes the page has been sent so far.
    std::size_t chromePublishes() const {
        return window->scriptsWith("MirnRadioChrome?.receive").size();
    }

    // One folder a process: ctest may run the cases side by side.
    fs::path resources =
        fs::temp_directory_path() / ("mirn-desktop-web-rules-" + std::to_string(getpid()));
    FakeMainQueue queue;
    MemoryDefaults defaults;
    // The recording client starts with a valid eight-digit code. This is the code the hand-off
    // tests expect to see delivered.
    std::shared_ptr<RecordingShellClient> person = [] {
        auto client = std::make_shared<RecordingShellClient>();
        client->code = "12345678";
        return client;
    }();
    std::vector<std::string> browser;
    std::vector<Alert> alerts;
    int alertAnswer = 1;
    std::vector<Json> downloads;
    std::vector<std::shared_ptr<FakeHttpSession>> sessions;
    // Set by the window factory during the shell's construction. The shell owns the window.
    FakeWebWindow* window = nullptr;
    // Declared last, so even without the explicit reset it is destroyed before the fakes it was
    // built from.
    std::unique_ptr<DesktopWeb> shell;
};

TEST_F(DesktopWebRules, OnlyAnEightDigitCodeStartsAHandOff) {
    loadClientPage();
    // Seven digits, nine digits, a letter among eight characters, and the empty string are each
    // refused. No pair script is sent and the status stays on the connecting line.
    for (std::string code : {"1234567", "123456789", "1234567a", ""}) {
        person->code = code;
        window->scripts.clear();
        shell->connect();
        EXPECT_TRUE(window->scriptsWith("__mirnDesktopPair").empty()) << code;
        EXPECT_EQ(shell->status(), "正在连接本地音频…");
    }
    person->code = "12345678";
    shell->connect();
    // With exactly eight digits, one pair script carries the site origin and the code. reused is
    // false because nothing has been delivered yet.
    auto pair = window->scriptsWith("__mirnDesktopPair");
    ASSERT_EQ(pair.size(), 1u);
    EXPECT_EQ(pair[0]->arguments,
              (Json{{"origin", site}, {"code", "12345678"}, {"reused", false}}));
}

TEST_F(DesktopWebRules, HandOffAnswersSetTheStatusLine) {
    loadClientPage();
    struct Case {
        Json value;
        bool failed;
        std::string status;
    };
    // A failed script, a null answer and an unknown answer each leave the page connected and local
    // audio pending, with different status lines. Only paired reports local audio connected.
    const Case cases[] = {
        {Json(), true, "网页加载中 · 本地音频待连接"},
        {Json(), false, "网页已连接 · 本地音频连接中"},
        {Json("later"), false, "网页已连接 · 本地音频连接中"},
        {Json("paired"), false, "本地音频已连接 · 音源授权已就绪"},
    };
    for (const auto& [value, failed, status] : cases) {
        window->scripts.clear();
        shell->connect();
        answerScripts(value, failed);
        EXPECT_EQ(shell->status(), status) << value;
        EXPECT_FALSE(shell->busy());
    }
    // Only the paired answer authorised the client, and it did so once. It also recorded the code
    // as delivered.
    EXPECT_EQ(person->authorizations, 1);
    EXPECT_EQ(shell->delivered(), "12345678");
    // Once the code has been delivered, a new hand-off with the same code is marked reused.
    shell->connect();
    EXPECT_EQ(window->scriptsWith("__mirnDesktopPair").back()->arguments["reused"], true);
}

TEST_F(DesktopWebRules, AStaleAnswerOnlyEndsTheHandOff) {
    loadClientPage();
    shell->connect();
    auto status = shell->status();
    // Changing the code while the hand-off is pending makes its answer stale. paired then only
    // clears busy: nothing is delivered, the status is kept, and nothing is authorised.
    person->code = "87654321";
    answerScripts("paired");
    EXPECT_FALSE(shell->busy());
    EXPECT_EQ(shell->delivered(), "");
    EXPECT_EQ(shell->status(), status);
    EXPECT_EQ(person->authorizations, 0);
}

TEST_F(DesktopWebRules, RepairsAreAtMostOnePerFifteenSeconds) {
    loadClientPage();
    auto repairAnswer = [&] {
        shell->connect();
        answerScripts("repair");
    };
    // The first repair comes at 100 s and counts. At 110 s, 10 s later, it is refused. At 116 s,
    // 16 s after the first, it counts again.
    repairAnswer();
    queue.advance(10s);
    repairAnswer();
    EXPECT_EQ(person->repairs, 1);
    queue.advance(6s);
    repairAnswer();
    EXPECT_EQ(person->repairs, 2);
}

TEST_F(DesktopWebRules, ClosingHidesTheWindowLeavingFullScreenFirst) {
    loadClientPage();
    // Entering full screen hides the drag strip. A close request is then refused; it leaves full
    // screen first and only then hides the window, restoring the strip without starting the
    // shell's closing.
    window->toggleFullscreen();
    EXPECT_TRUE(window->dragStripHidden);
    EXPECT_FALSE(window->delegate.windowShouldClose());
    EXPECT_FALSE(window->full);
    EXPECT_FALSE(window->shown) << "hidden once full screen was left";
    EXPECT_FALSE(window->dragStripHidden);
    EXPECT_FALSE(shell->closing());
    // Outside full screen, a close request likewise only hides the window.
    window->shown = true;
    EXPECT_FALSE(window->delegate.windowShouldClose());
    EXPECT_FALSE(window->shown);
}

TEST_F(DesktopWebRules, HomeOnAResidentPageShowsTheLibrary) {
    loadClientPage();
    // On a page that is already resident, home does not load again. Instead it sends the page one
    // navigate script asking for the library section.
    auto loads = window->loads.size();
    shell->home();
    EXPECT_EQ(window->loads.size(), loads);
    auto navigate = window->scriptsWith("mirn:radio-navigate");
    ASSERT_EQ(navigate.size(), 1u);
    EXPECT_EQ(navigate[0]->arguments, (Json{{"section", "library"}}));
    // A reload does load the document again, and it disconnects the client once.
    shell->reload();
    EXPECT_EQ(window->loads.size(), loads + 1) << "a reload serves the document again";
    EXPECT_EQ(person->disconnects, 1);
}

TEST_F(DesktopWebRules, TheWindowMenuOpensTheAboutPanel) {
    loadClientPage();
    // The about item lives in the window's setup menu. Running its action sends a script that
    // opens the page's about panel.
    const auto* about = findMenuItem(window->setup.menu, "关于Tavrin");
    ASSERT_NE(about, nullptr);
    about->action(*about);
    EXPECT_EQ(window->scriptsWith("openAbout").size(), 1u);
}

TEST_F(DesktopWebRules, AMissingClientDocumentIsReported) {
    // Without the client document, openLocal loads nothing and sets the missing-resource status
    // line.
    fs::remove(resources / "Client" / "netease.html");
    shell->openLocal(client);
    EXPECT_TRUE(window->loads.empty());
    EXPECT_EQ(shell->status(), "应用内界面资源缺失，请重新安装完整应用。");
}

TEST_F(DesktopWebRules, SettingsArePublishedOnlyWhenChangedUnlessForced) {
    loadClientPage();
    // Unchanged settings are not published again unless forced.
    auto published = chromePublishes();
    shell->publishSettings(false);
    EXPECT_EQ(chromePublishes(), published);
    shell->publishSettings(true);
    EXPECT_EQ(chromePublishes(), published + 1);
    // A changed setting is published without force.
    person->settings["lyrics"] = false;
    shell->publishSettings(false);
    ASSERT_EQ(chromePublishes(), published + 2);
    // The published state merges the client's settings with the site origin, a glass transparency
    // of 25 while the page has set none, and booleans for the window and desktop facts.
    auto state = window->scriptsWith("MirnRadioChrome?.receive").back()->arguments["state"];
    EXPECT_EQ(state["lyrics"], false);
    EXPECT_EQ(state["origin"], site);
    EXPECT_EQ(state["glassTransparency"], 25);
    for (const char* key : {"connecting", "customFrame", "fullscreen", "active", "nativeGlass",
                            "systemDark", "reduceTransparency"})
        EXPECT_TRUE(state[key].is_boolean()) << key;
}

TEST_F(DesktopWebRules, SettingsCommandsRepublishExceptUnknownOnes) {
    loadClientPage();
    auto published = chromePublishes();
    // A setting is changed before each command so that a publish could not be skipped as
    // unchanged. attention-clear republishes, but an unknown command does not, even with x
    // changed.
    person->settings["x"] = 1;
    fromPage(R"({"action":"desktop-command","command":"attention-clear"})");
    EXPECT_EQ(chromePublishes(), published + 1);
    person->settings["x"] = 2;
    fromPage(R"({"action":"desktop-command","command":"no-such-command"})");
    EXPECT_EQ(chromePublishes(), published + 1);
    // triple is passed to the client as an action. attention asks the window for attention. quit
    // asks the client to quit.
    fromPage(R"({"action":"desktop-command","command":"triple"})");
    EXPECT_EQ(person->actions, std::vector<std::string>{"triple"});
    fromPage(R"({"action":"desktop-command","command":"attention"})");
    EXPECT_EQ(window->attentionRequests, 1) << "the application was not active";
    fromPage(R"({"action":"desktop-command","command":"quit"})");
    EXPECT_EQ(person->quits, 1);
}

TEST_F(DesktopWebRules, DesktopMessagesAreReadByTheirShapeAndSize) {
    loadClientPage();
    // Each open-link here is refused. One message carries 2100 characters of padding, one URL has
    // user info, one is not https, and one URL is over 1500 characters long.
    std::string padded = R"({"action":"open-link","url":"https://example.org/long","pad":")" +
                         std::string(2100, 'x') + "\"}";
    fromPage(padded);
    fromPage(R"({"action":"open-link","url":"https://user@example.org/"})");
    fromPage(R"({"action":"open-link","url":"ftp://example.org/"})");
    fromPage(Json{{"action", "open-link"}, {"url", "https://example.org/" + std::string(1500, 'a')}}
                 .dump());
    // 80 is taken. After the non-integer 80.5, the transparency still reads 80.
    fromPage(R"({"action":"glass-preferences","transparency":80})");
    fromPage(R"({"action":"glass-preferences","transparency":80.5})");
    EXPECT_TRUE(browser.empty());
    EXPECT_TRUE(downloads.empty()) << "refused links and the long message reach no other feature";
    // download-control reaches the downloads feature whole, while the bare downloads action does
    // not.
    fromPage(R"({"action":"download-control","id":"x","control":"cancel"})");
    fromPage(R"({"action":"downloads","id":"x"})");
    EXPECT_EQ(
        downloads,
        (std::vector<Json>{{{"action", "download-control"}, {"id", "x"}, {"control", "cancel"}}}));
    EXPECT_EQ(shell->glassTransparency(), 80);
    // The plain string fullscreen toggles full screen when it comes from the client page's main
    // frame. An array body, a subframe, or another page in the main frame changes nothing.
    fromPage("fullscreen");
    EXPECT_TRUE(window->full);
    fromPage(Json::array({"ready"}));
    fromPage("fullscreen", {false, client});
    fromPage("fullscreen", {true, site + "/other.html"});
    EXPECT_TRUE(window->full) << "only strings from the client page in the main frame count";
}

// The page's colours tint the window and its glass; light or dark stays the desktop's choice.
TEST_F(DesktopWebRules, ThemeColoursTintTheWindowAndItsGlass) {
    // Theme messages use their own channel and are taken from any page of the site in the main
    // frame.
    loadClientPage();
    auto theme = [&](const Json& body) {
        window->delegate.receiveMessage("mirnDesktopTheme", {true, site + "/any.html"}, body);
    };
    // A fractional channel, a fourth element and a string channel are each refused, leaving the
    // default paper.
    theme(Json::array({255, 255, 255.5}));
    theme(Json::array({10, 20, 30, 0.5}));
    theme(Json::array({10, 20, "30"}));
    EXPECT_EQ(window->paper, (std::vector<double>{0.95, 0.96, 0.98})) << "the default stays";
    // A grey of 200 gives light glass. A grey of 51 becomes paper 0.2, since 51/255 = 0.2, and
    // gives dark glass with a shade alpha of 0.3.
    theme(Json::array({200, 200, 200}));
    EXPECT_FALSE(shell->glass().dark());
    theme(Json::array({51, 51, 51}));
    EXPECT_EQ(window->paper, (std::vector<double>{0.2, 0.2, 0.2}));
    EXPECT_TRUE(shell->glass().dark());
    EXPECT_DOUBLE_EQ(shell->glass().shadeAlpha(), 0.3);
}

// The window's own background until the page reports its paper, and again after the desktop's
// contrast preference changes.
TEST_F(DesktopWebRules, TheDefaultBackgroundFollowsTheDesktopUntilThePageReportsItsPaper) {
    // Before any page reports its paper, the window uses the light default and the glass stays
    // hidden.
    EXPECT_EQ(window->paper, (std::vector<double>{0.95, 0.96, 0.98}));
    EXPECT_TRUE(shell->glass().hidden());
    window->delegate.receiveMessage("mirnDesktopTheme", {true, site + "/any.html"},
                                    Json::array({20, 30, 40}));
    // After a paper of 20, 30, 40 was reported, switching the desktop to dark and high contrast
    // still gives the dark default paper rather than 20/255, 30/255, 40/255.
    window->prefersDark = true;
    window->highContrast = true;
    window->delegate.accessibilityDisplayChanged();
    EXPECT_EQ(window->paper, (std::vector<double>{0.08, 0.10, 0.14}));
    EXPECT_TRUE(shell->glass().hidden());
}

TEST_F(DesktopWebRules, AudioRequestsPassOnlyTheirThreePaths) {
    loadClientPage();
    // Sends body on the reply channel and captures either the answered value or the error text
    // prefixed with "error: ".
    auto ask = [&](const Json& body, FrameFacts frame = {true, client}) {
        Json answer;
        window->delegate.receiveReplyMessage(
            "mirnAudio", frame, body,
            {[&](const Json& value) { answer = value; },
             [&](const std::string& error) { answer = "error: " + error; }});
        return answer;
    };
    // The command path with an object body passes, and the test expects an answer naming that
    // path.
    EXPECT_EQ(ask({{"path", "/api/drive/native/command"}, {"body", Json::object()}}),
              (Json{{"path", "/api/drive/native/command"}}));
    const std::string refused = "error: 本地音频请求无效。";
    // Refused: the revoke path, a body that is not an object, a body of about 180 000 characters,
    // and a srcdoc subframe even on the status path.
    EXPECT_EQ(ask({{"path", "/api/drive/native/revoke"}, {"body", Json::object()}}), refused);
    EXPECT_EQ(ask({{"path", "/api/drive/native/status"}, {"body", "x"}}), refused);
    EXPECT_EQ(
        ask({{"path", "/api/drive/native/status"}, {"body", {{"pad", std::string(180000, 'x')}}}}),
        refused);
    EXPECT_EQ(ask({{"path", "/api/drive/native/status"}, {"body", Json::object()}},
                  {false, "about:srcdoc"}),
              refused);
}

TEST_F(DesktopWebRules, OpenedFilesWaitForThePageAndTheLatestHandOverWins) {
    // A hand-off of 150 files keeps 100 of them pending.
    std::vector<fs::path> many(150, "/music/a.flac");
    shell->openLocalFiles(many);
    EXPECT_EQ(shell->pendingAudioFiles().size(), 100u);
    // A later hand-off replaces the pending list rather than adding to it.
    shell->openLocalFiles({"/music/b.flac"});
    EXPECT_EQ(shell->pendingAudioFiles(), std::vector<fs::path>{"/music/b.flac"});
    // Loading the page does not deliver the files. The page's local-audio-ready message does,
    // once, through localFilesAccept with a count of 1, and the pending list then empties.
    loadClientPage();
    EXPECT_TRUE(window->scriptsWith("MirnLocalAudio").empty());
    fromPage("local-audio-ready");
    auto delivered = window->scriptsWith("MirnLocalAudio");
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0]->arguments["files"]["count"], 1);
    EXPECT_TRUE(shell->pendingAudioFiles().empty());
}

TEST_F(DesktopWebRules, TrustNeedsHttpsAndTheSitesExactHostAndPort) {
    // The site's origin has no explicit port, so adding :443 no longer matches it, even though 443
    // is the https default.
    EXPECT_TRUE(shell->trusted(site + "/x"));
    EXPECT_FALSE(shell->trusted(site + ":443/x")) << "an explicit port the origin lacks";
    // User info, plain http, no URL at all, and the IPv6 site's origin are each untrusted.
    EXPECT_FALSE(shell->trusted("https://user@" + site.substr(8) + "/x"));
    EXPECT_FALSE(shell->trusted("http://" + site.substr(8) + "/x"));
    EXPECT_FALSE(shell->trusted(std::nullopt));
    EXPECT_FALSE(shell->trusted(std::string(build::ipv6SiteOrigin) + "/x"));
}

TEST_F(DesktopWebRules, NavigationTable) {
    loadClientPage();
    auto decide = [&](std::optional<std::string> url, bool link, NavigationTarget target) {
        return window->delegate.decideNavigation({std::move(url), link, target});
    };
    using enum NavigationTarget;
    auto loads = window->loads.size();
    // The client URL was admitted once in loadClientPage. Asking again cancels the load and
    // instead sends the page one navigate script for the library, as home does.
    EXPECT_EQ(decide(client, false, mainFrame), NavigationPolicy::cancel)
        << "the admitted load was taken once";
    EXPECT_EQ(window->scriptsWith("mirn:radio-navigate").size(), 1u) << "served again: library";
    // srcdoc may load in a subframe or an unknown frame. about:blank in the main frame is
    // cancelled.
    EXPECT_EQ(decide("about:srcdoc", false, subframe), NavigationPolicy::allow);
    EXPECT_EQ(decide("about:srcdoc", false, unknownFrame), NavigationPolicy::allow);
    EXPECT_EQ(decide("about:blank", false, mainFrame), NavigationPolicy::cancel);
    // Links in subframes are cancelled and never opened in the browser, whether they point into
    // the site or elsewhere.
    EXPECT_EQ(decide(site + "/api/drive/native/status", true, subframe), NavigationPolicy::cancel);
    EXPECT_EQ(decide("https://example.org/", true, subframe), NavigationPolicy::cancel);
    EXPECT_TRUE(browser.empty()) << "nothing a subframe does opens the browser";
    // A main-frame load that is not a link is cancelled, and so is a link into the site's api.
    // Neither opens the browser.
    EXPECT_EQ(decide(site + "/page.html", false, mainFrame), NavigationPolicy::cancel);
    EXPECT_EQ(decide(site + "/api/x", true, mainFrame), NavigationPolicy::cancel);
    EXPECT_TRUE(browser.empty());
    // Other main-frame links are cancelled and opened in the browser when they are https. mailto
    // is cancelled and not opened.
    EXPECT_EQ(decide(site + "/page.html", true, mainFrame), NavigationPolicy::cancel);
    EXPECT_EQ(decide("https://example.org/", true, mainFrame), NavigationPolicy::cancel);
    EXPECT_EQ(decide("mailto:a@example.org", true, mainFrame), NavigationPolicy::cancel);
    EXPECT_EQ(browser, (std::vector<std::string>{site + "/page.html", "https://example.org/"}));
    // No case above loaded the window again.
    EXPECT_EQ(window->loads.size(), loads);
}

TEST_F(DesktopWebRules, FailedPagesPromptOnceUntilTheNextGoodLoad) {
    loadClientPage();
    NavigationResponse missing{site + "/netease.html", true, 404, "", true};
    // A 404 for the client page is cancelled and sets the unreachable status.
    EXPECT_EQ(window->delegate.decideResponse(missing), NavigationPolicy::cancel);
    EXPECT_EQ(shell->status(), "当前站点不可达");
    // The failed navigation then shows one sheet asking for another site.
    window->delegate.navigationFailed(false);
    queue.runUntilIdle();
    ASSERT_EQ(window->siteSheets.size(), 1u);
    EXPECT_EQ(window->siteSheets[0].message, "当前站点不可达，请重新选择");
    EXPECT_EQ(
        window->siteSheets[0].informative,
        "无法打开当前站点，请重试或选择另一个站点。\n切换站点将停止当前播放，并重新连接本地音频。");
    // Once that sheet is answered, another 404 and failure show no new sheet until a load has
    // finished.
    window->answerSiteSheet(1);
    window->delegate.decideResponse(missing);
    queue.runUntilIdle();
    EXPECT_EQ(window->siteSheets.size(), 1u);
    // A finished load re-arms the prompt, so the next failure shows a second sheet.
    window->delegate.navigationFinished();
    window->delegate.navigationFailed(false);
    queue.runUntilIdle();
    EXPECT_EQ(window->siteSheets.size(), 2u);
    window->answerSiteSheet(1);
    window->delegate.navigationFinished();
    window->delegate.navigationFailed(true);
    queue.runUntilIdle();
    EXPECT_EQ(window->siteSheets.size(), 2u) << "a cancelled load is no failure";
}

TEST_F(DesktopWebRules, ResponsesShowDownloadOrCancel) {
    struct Case {
        NavigationResponse response;
        NavigationPolicy policy;
    };
    // A JSON file of the site is shown. An Attachment disposition, or false in the last field,
    // makes it a download. Another host is cancelled. srcdoc without a status is shown, and a
    // plain 404 for another file is shown.
    const Case cases[] = {
        {{site + "/a.json", true, 200, "", true}, NavigationPolicy::allow},
        {{site + "/a.json", true, 200, "Attachment; filename=a", true}, NavigationPolicy::download},
        {{site + "/a.bin", true, 200, "", false}, NavigationPolicy::download},
        {{"https://example.org/a", true, 200, "", true}, NavigationPolicy::cancel},
        {{"about:srcdoc", false, std::nullopt, "", true}, NavigationPolicy::allow},
        {{site + "/missing.json", true, 404, "", true}, NavigationPolicy::allow},
    };
    for (const auto& [response, policy] : cases)
        EXPECT_EQ(window->delegate.decideResponse(response), policy) << response.url;
}

TEST_F(DesktopWebRules, OnlyTheClientPageMayAskForTheMicrophoneOrFiles) {
    loadClientPage();
    SecurityOrigin origin{"https", site.substr(8), 0};
    auto capture = [&](std::optional<FrameFacts> frame, bool microphone, bool camera) {
        return window->delegate.allowsMediaCapture(frame, origin, microphone, camera);
    };
    // The microphone alone is allowed for the client page's main frame. Any camera request, a
    // srcdoc subframe, or port 444 is refused.
    EXPECT_TRUE(capture(FrameFacts{true, client}, true, false));
    EXPECT_FALSE(capture(FrameFacts{true, client}, true, true));
    EXPECT_FALSE(capture(FrameFacts{true, client}, false, true));
    EXPECT_FALSE(capture(FrameFacts{false, "about:srcdoc"}, true, false));
    origin.port = 444;
    EXPECT_FALSE(capture(FrameFacts{true, client}, true, false));

    // While the window is shown, the file chooser is allowed for a srcdoc subframe and refused for
    // a subframe showing a site page. It is also refused while a sheet is up or while the window
    // is hidden.
    origin.port = 443;
    window->shown = true;
    EXPECT_TRUE(window->delegate.allowsFileChooser(FrameFacts{false, "about:srcdoc"}, origin));
    EXPECT_FALSE(window->delegate.allowsFileChooser(FrameFacts{false, site + "/x"}, origin));
    window->sheet = true;
    EXPECT_FALSE(window->delegate.allowsFileChooser(FrameFacts{true, client}, origin));
    window->sheet = false;
    window->shown = false;
    EXPECT_FALSE(window->delegate.allowsFileChooser(FrameFacts{true, client}, origin));
}

TEST_F(DesktopWebRules, TheEndOfTheWebProcessWaitsForAReload) {
    loadClientPage();
    // When the web process ends, the client is disconnected and the reload prompt appears in the
    // status and its menu item. The current-site item stays, and the shell stays resident, waiting
    // for a reload.
    window->delegate.webProcessTerminated();
    EXPECT_EQ(person->disconnects, 1);
    EXPECT_EQ(shell->status(), "网页进程已退出，请点击 ↻ 恢复");
    EXPECT_EQ(window->menuTitles[900], "网页进程已退出，请点击 ↻ 恢复");
    EXPECT_EQ(window->menuTitles[901], "当前站点：普通");
    EXPECT_TRUE(shell->resident());
}

TEST_F(DesktopWebRules, SavingBeforeExitContinuesOnceWithinTheLimit) {
    int continued = 0;
    // With no page yet, the continuation runs at once and no save script is sent.
    shell->savePlaybackBeforeExit([&] { ++continued; });
    EXPECT_EQ(continued, 1) << "no page yet: at once";
    EXPECT_TRUE(window->scriptsWith("MirnRadioPlayback").empty());

    loadClientPage();
    // When the page answers true, the shell continues at once. The timer firing later does not
    // continue a second time.
    shell->savePlaybackBeforeExit([&] { ++continued; });
    ASSERT_EQ(window->scriptsWith("MirnRadioPlayback?.save(true)").size(), 1u);
    answerScripts(true);
    EXPECT_EQ(continued, 2) << "the page saved: without waiting";
    queue.advance(1s);
    EXPECT_EQ(continued, 2) << "the limit later does nothing";

    // With no answer, the continuation runs at 800 ms: 799 ms is not enough, one more millisecond
    // is. A late answer does not run it again.
    shell->savePlaybackBeforeExit([&] { ++continued; });
    queue.advance(799ms);
    EXPECT_EQ(continued, 2);
    queue.advance(1ms);
    EXPECT_EQ(continued, 3) << "a page that does not answer is given 0.8 seconds";
    answerScripts(true);
    EXPECT_EQ(continued, 3);
}

TEST_F(DesktopWebRules, ShutdownEndsEverythingOnce) {
    loadClientPage();
    int closes = 0;
    shell->onClose = [&] { ++closes; };
    // The second shutdown adds nothing: onClose runs once, the window is closed, and from now on
    // it may close.
    shell->shutdown();
    shell->shutdown();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(window->closed);
    EXPECT_TRUE(window->delegate.windowShouldClose());
    // After shutdown, publishing, hand-offs, transport commands, opens and page messages send no
    // scripts.
    auto scripts = window->scripts.size();
    shell->publishSettings(true);
    shell->connect();
    shell->localTransport("toggle", "t");
    shell->open("netease.html");
    fromPage("ready");
    EXPECT_EQ(window->scripts.size(), scripts);
    // With the shell shut down, saving before exit continues at once.
    int continued = 0;
    shell->savePlaybackBeforeExit([&] { ++continued; });
    EXPECT_EQ(continued, 1);
}

TEST_F(DesktopWebRules, StartConfirmsTheSavedSiteOrAsks) {
    // A saved site is probed first. Only its 401 JSON answer selects it, and no chooser sheet is
    // shown.
    defaults.set("siteOrigin", std::string(build::ipv6SiteOrigin));
    shell->start();
    EXPECT_TRUE(window->shown);
    EXPECT_EQ(shell->status(), "正在检查站点连接…");
    EXPECT_TRUE(person->selected.empty()) << "not before the site answered";
    answerProbe(build::ipv6SiteOrigin, 401);
    EXPECT_EQ(person->selected, std::vector<std::string>{build::ipv6SiteOrigin});
    EXPECT_TRUE(window->siteSheets.empty());
}

TEST_F(DesktopWebRules, StartWithoutASavedSiteAsksAndQuitsWhenRefused) {
    shell->start();
    // With nothing saved, start asks with three buttons. Answering the second, at index 1, quits
    // without selecting a site.
    ASSERT_EQ(window->siteSheets.size(), 1u);
    EXPECT_EQ(window->siteSheets[0].buttons,
              (std::vector<std::string>{"连接", "退出", "离线使用"}));
    window->answerSiteSheet(1);
    EXPECT_EQ(person->quits, 1);
    EXPECT_TRUE(person->selected.empty());
}

// ---- Site choice and availability ----------------------------------------------------------

const std::string ipv6Site = build::ipv6SiteOrigin;
// The two site origins that the probe, chooser and availability tests compare with.
const std::string standardSite = build::standardSiteOrigin;

TEST(SiteProbeTest, OnlyAJsonAnswerOfTheSiteItselfCounts) {
    struct Case {
        const char* what;
        int status;
        std::string type;
        std::string url;
        bool answers;
    };
    std::string path = "/api/drive/netease/session";
    // JSON, with or without a charset, and problem+json count when the status is 401 or 204 and
    // the answer comes from the site's own origin. HTML, 302, 403, a missing type, another host or
    // another port do not.
    const Case cases[] = {
        {"401 JSON", 401, "application/json; charset=utf-8", standardSite + path, true},
        {"204 problem JSON", 204, "application/problem+json", standardSite + path, true},
        {"200 HTML", 200, "text/html", standardSite + path, false},
        {"302", 302, "application/json", standardSite + path, false},
        {"403", 403, "application/json", standardSite + path, false},
        {"no type", 200, "", standardSite + path, false},
        {"another host", 200, "application/json", "https://example.org" + path, false},
        {"another port", 200, "application/json", ipv6Site + path, false},
    };
    for (const auto& c : cases) {
        HttpResult result;
        result.response = HttpResponse{c.status, c.url, {}, -1};
        if (!c.type.empty())
            result.response->headers.push_back({"Content-Type", c.type});
        EXPECT_EQ(siteprobe::answers(result, standardSite), c.answers) << c.what;
    }
    // A transport error carries no response and does not count.
    HttpResult failed;
    failed.error = HttpError{httperror::timedOut, "timed out"};
    EXPECT_FALSE(siteprobe::answers(failed, standardSite));
}

TEST_F(DesktopWebRules, TheChooserProbesTheChosenSiteAndSwitchesOnlyWhenItAnswers) {
    person->siteOrigin = standardSite;
    // The chooser lists the IPv6 site first and preselects the current standard site at index 1.
    // The IPv6 entry's title shows that it is still being checked.
    shell->chooseConnection();
    ASSERT_EQ(window->siteSheets.size(), 1u);
    const auto& sheet = window->siteSheets[0];
    EXPECT_EQ(sheet.message, "选择连接站点");
    EXPECT_EQ(sheet.informative, "IPv6 网络可选 IPv6 站点，其他网络请选择普通站点。\n"
                                 "切换站点将停止当前播放，并重新连接本地音频。");
    EXPECT_EQ(sheet.buttons, (std::vector<std::string>{"连接", "取消"}));
    EXPECT_EQ(sheet.selected, 1u) << "the current site";
    EXPECT_EQ(sheet.sites[0].title, "IPv6 · 正在检测 · " + ipv6Site);
    // A second call while a chooser is up opens no new one.
    shell->chooseConnection();
    EXPECT_EQ(window->siteSheets.size(), 1u) << "one chooser at a time";

    // Choosing the IPv6 entry probes it with an 8-second request timeout and shows the checking
    // status.
    window->answerSiteSheet(0, 0);
    EXPECT_EQ(shell->status(), "正在检查站点连接…");
    auto probes = openChecks(ipv6Site);
    ASSERT_FALSE(probes.empty());
    EXPECT_EQ(probes.back().first->configuration().requestTimeout, Seconds(8));
    // An HTML answer does not count. Nothing is selected, and a second sheet naming the
    // unreachable site asks again.
    answerProbe(ipv6Site, 200, "text/html");
    EXPECT_TRUE(person->selected.empty());
    EXPECT_EQ(shell->status(), "站点不可达");
    ASSERT_EQ(window->siteSheets.size(), 2u);
    EXPECT_EQ(window->siteSheets[1].message, "当前站点不可达，请重新选择");
    EXPECT_EQ(
        window->siteSheets[1].informative,
        "无法连接 " + ipv6Site +
            "，请检查网络、重试或选择另一个站点。\n切换站点将停止当前播放，并重新连接本地音频。");

    // Choosing the standard site on that sheet and getting 401 JSON selects it.
    window->answerSiteSheet(0, 1);
    answerProbe(standardSite, 401);
    EXPECT_EQ(person->selected, std::vector<std::string>{standardSite});
    // An origin that is neither site preselects the IPv6 entry.
    person->siteOrigin = "https://elsewhere.example";
    shell->chooseConnection();
    EXPECT_EQ(window->siteSheets.back().selected, 0u) << "the IPv6 site for an unknown origin";
}

TEST_F(DesktopWebRules, AvailabilityIsCheckedAtMostEvery30SecondsAndPaintedEverywhere) {
    person->siteOrigin = ipv6Site;
    // Opening the site menu checks both sites at once.
    shell->siteMenuWillOpen();
    EXPECT_EQ(openChecks(ipv6Site).size(), 1u);
    EXPECT_EQ(openChecks(standardSite).size(), 1u);
    // Items whose represented value is a known site are painted as checking. The other item keeps
    // its title.
    MenuModel statusSites{MenuItem{.title = ipv6Site, .represented = ipv6Site},
                          MenuItem{.title = standardSite, .represented = standardSite},
                          MenuItem{.title = "other", .represented = std::string("x")}};
    shell->paintSiteItems(statusSites);
    EXPECT_EQ(statusSites[0].mark, MenuItem::Mark::checking);
    EXPECT_EQ(statusSites[2].title, "other");

    // Each answered check tells the client once, so the status menu is repainted per site.
    int changes = person->siteMarkChanges;
    answerProbe(ipv6Site, 401);
    answerProbe(standardSite, 302);
    EXPECT_EQ(person->siteMarkChanges, changes + 2) << "the status menu is repainted";
    // 401 JSON marks the site available and 302 marks it unavailable. The title joins kind, state
    // and origin, and the tooltip leaves out the kind.
    shell->paintSiteItems(statusSites);
    EXPECT_EQ(statusSites[0].title, "IPv6 · 可用 · " + ipv6Site);
    EXPECT_EQ(statusSites[0].tooltip, "可用 · " + ipv6Site);
    EXPECT_EQ(statusSites[0].mark, MenuItem::Mark::available);
    EXPECT_EQ(statusSites[1].title, "普通 · 不可用 · " + standardSite);
    EXPECT_EQ(statusSites[1].mark, MenuItem::Mark::unavailable);

    // Counts every request sent to the session path across all sessions, answered or not.
    auto requests = [&] {
        std::size_t count = 0;
        for (const auto& session : sessions)
            count += session->sent("/api/drive/netease/session").size();
        return count;
    };
    // Exactly 30 s after the checks, the results are still fresh. Opening the window menu sends
    // nothing and shows the current IPv6 site as available.
    auto before = requests();
    queue.advance(30s);
    window->delegate.menuWillOpen();
    EXPECT_EQ(requests(), before) << "results of 30 s are still fresh";
    EXPECT_EQ(window->menuMarks[DesktopWeb::currentSiteTag].markLabel, "可用")
        << "the window menu's current site (IPv6)";
    EXPECT_EQ(window->menuTitles[DesktopWeb::currentSiteTag], "当前站点：IPv6");
    // One second later, opening the menu checks both sites again and the mark goes back to
    // checking.
    queue.advance(1s);
    window->delegate.menuWillOpen();
    EXPECT_EQ(requests(), before + 2);
    EXPECT_EQ(window->menuMarks[DesktopWeb::currentSiteTag].markLabel, "正在检测");
    // A 500 from the IPv6 check marks it unavailable in the window menu and in the chooser that is
    // open.
    shell->chooseConnection();
    answerProbe(ipv6Site, 500);
    EXPECT_EQ(window->menuMarks[DesktopWeb::currentSiteTag].markLabel, "不可用");
    EXPECT_EQ(window->siteSheets.back().sites[0].title, "IPv6 · 不可用 · " + ipv6Site)
        << "the chooser's pop-up is repainted too";
}

TEST_F(DesktopWebRules, OfflineUseAndShutdownEndTheSiteFlow) {
    // Start without a saved site shows the sheet. Opening files closes it, loads the page once for
    // offline use, and selects no site.
    shell->start();
    ASSERT_TRUE(window->sheet);
    shell->openLocalFiles({"/music/a.flac"});
    EXPECT_FALSE(window->sheet) << "opened files choose offline use";
    EXPECT_EQ(window->loads.size(), 1u);
    EXPECT_TRUE(person->selected.empty());

    // Choosing IPv6 starts a probe. Shutdown then closes the open sheet and cancels the probe and
    // the checks, leaving nothing selected.
    shell->chooseConnection();
    window->answerSiteSheet(0, 0);
    ASSERT_FALSE(openChecks(ipv6Site).empty());
    shell->chooseConnection();
    shell->shutdown();
    EXPECT_FALSE(window->sheet);
    queue.runUntilIdle();
    EXPECT_TRUE(openChecks(ipv6Site).empty()) << "the probe and the checks were cancelled";
    EXPECT_TRUE(person->selected.empty());
}

// ---- Cache, network check and clipboard images ---------------------------------------------

class DesktopWebTools : public DesktopWebRules {
protected:
    // Points the window's two cache folders at a fresh temporary tree before the page loads, so
    // sizes start from nothing.
    void SetUp() override {
        fs::remove_all(caches);
        window->caches = {caches / "WebKitCache", caches / "CacheStorage"};
        loadClientPage();
    }
    void TearDown() override { fs::remove_all(caches); }

    void write(const fs::path& file, std::size_t bytes) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << std::string(bytes, 'c');
    }

    // Runs the main queue until the page was sent a cache state; answers the last one.
    Json cacheState() {
        // Polls up to 2000 times with 1 ms sleeps until a cache-state script appears. It then
        // takes the last state and clears the scripts, so the next call sees only new ones.
        for (int i = 0; i < 2000 && window->scriptsWith("receiveNative(state)").empty(); ++i) {
            queue.runUntilIdle();
            std::this_thread::sleep_for(1ms);
        }
        auto sent = window->scriptsWith("MirnRadioCacheControls?.receiveNative(state)");
        auto state = sent.empty() ? Json() : sent.back()->arguments["state"];
        window->scripts.clear();
        return state;
    }

    // Removed before and after each test.
    fs::path caches = fs::temp_directory_path() / "mirn-web-caches" / "WebKit";
};

TEST_F(DesktopWebTools, CacheSizeAndClearingReportToThePage) {
    shell->cacheStorage(false);
    // Folders that do not exist yet count as zero bytes, still reported as an estimate.
    EXPECT_EQ(cacheState(), (Json{{"estimated", true}, {"bytes", 0}})) << "no folders yet";

    write(caches / "WebKitCache" / "Version 16" / "Records" / "a", 1000);
    write(caches / "CacheStorage" / "b", 500);
    // The link inside CacheStorage is not followed, so the size is 1000 + 500 = 1500.
    fs::create_directory_symlink(fs::temp_directory_path(), caches / "CacheStorage" / "elsewhere");
    shell->cacheStorage(false);
    EXPECT_EQ(cacheState(), (Json{{"estimated", true}, {"bytes", 1500}}))
        << "a link inside is not followed";

    // Clearing asks the window to clear its caches, and the test polls until it has.
    shell->cacheStorage(true);
    for (int i = 0; i < 2000 && window->cacheClears == 0; ++i) {
        queue.runUntilIdle();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(window->cacheClears, 1);
    // While a clear is running, a size request and another clear start nothing new.
    shell->cacheStorage(false);
    shell->cacheStorage(true);
    EXPECT_EQ(window->cacheClears, 1) << "one run at a time";
    // The window's completion is called after the 500-byte file is gone. The report gives 1000
    // left and 500 cleared, the size before minus the size after.
    fs::remove(caches / "CacheStorage" / "b");
    std::exchange(window->cacheCleared, nullptr)();
    EXPECT_EQ(cacheState(), (Json{{"estimated", true}, {"bytes", 1000}, {"cleared", 500}}));

    // The folders grow by 200 during clearing, so the size before minus after would be 1000 − 1200
    // = −200. The report gives 0 instead.
    shell->cacheStorage(true);
    for (int i = 0; i < 2000 && !window->cacheCleared; ++i) {
        queue.runUntilIdle();
        std::this_thread::sleep_for(1ms);
    }
    write(caches / "WebKitCache" / "grown", 200);
    std::exchange(window->cacheCleared, nullptr)();
    EXPECT_EQ(cacheState()["cleared"], 0) << "the folders grew meanwhile";

    // The menu's clear command shows the window and focuses the page's cache controls.
    shell->clearApplicationCache();
    EXPECT_EQ(window->scriptsWith("MirnRadioCacheControls?.focus()").size(), 1u);
    EXPECT_TRUE(window->shown);
}

TEST_F(DesktopWebTools, CacheSizeIsUnknownThroughLinksOrPastTheEntryLimit) {
    auto real = fs::temp_directory_path() / "mirn-web-caches" / "real";
    fs::create_directories(real / "WebKitCache");
    fs::create_directories(caches);
    // A cache folder that is itself a link makes the size unknown.
    fs::create_directory_symlink(real / "WebKitCache", caches / "WebKitCache");
    EXPECT_EQ(DesktopWeb::webCacheBytes({caches / "WebKitCache"}), std::nullopt);
    fs::remove(caches / "WebKitCache");
    // Missing folders give zero, while an empty folder list gives no size at all.
    EXPECT_EQ(DesktopWeb::webCacheBytes({caches / "WebKitCache", caches / "CacheStorage"}), 0u);
    EXPECT_EQ(DesktopWeb::webCacheBytes({}), std::nullopt);

    // 100 folders and 99 900 empty files make 100 000 entries. They are still sized, at 0 bytes.
    for (int i = 0; i < 100; ++i)
        fs::create_directories(caches / "WebKitCache" / std::to_string(i));
    for (int i = 0; i < 99900; ++i)
        std::ofstream(caches / "WebKitCache" / std::to_string(i % 100) / std::to_string(i));
    EXPECT_EQ(DesktopWeb::webCacheBytes({caches / "WebKitCache"}), 0u) << "100 000 entries";
    // CacheStorage and one more file add entries to the same count, which then exceeds the limit
    // and makes the size unknown.
    fs::create_directories(caches / "CacheStorage");
    std::ofstream(caches / "CacheStorage" / "one-more");
    EXPECT_EQ(DesktopWeb::webCacheBytes({caches / "WebKitCache", caches / "CacheStorage"}),
              std::nullopt)
        << "the count runs over both folders";
    fs::remove_all(real.parent_path());
}

TEST_F(DesktopWebTools, TheNetworkCheckReportsWhatTheSiteAnswered) {
    struct Case {
        int status;
        std::string type;
        int failure;
        Json report;
    } cases[] = {
        {200,
         "application/json",
         0,
         {{"kind", "probe"}, {"code", 200}, {"http", true}, {"ok", true}}},
        {401,
         "application/problem+json",
         0,
         {{"kind", "probe"}, {"code", 401}, {"http", true}, {"ok", true}}},
        {204,
         "application/json",
         0,
         {{"kind", "probe"}, {"code", 204}, {"http", true}, {"ok", false}}},
        {200, "text/html", 0, {{"kind", "probe"}, {"code", 200}, {"http", true}, {"ok", false}}},
        {302, "text/html", 0, {{"kind", "probe"}, {"code", 302}, {"http", true}, {"ok", false}}},
        {0,
         "",
         httperror::timedOut,
         {{"kind", "probe"}, {"code", httperror::timedOut}, {"http", false}, {"ok", false}}},
    };
    // Each check makes a new session that refuses redirects and requests the site's session path.
    // It reports the status or error code, whether HTTP answered, and ok.
    for (const auto& c : cases) {
        shell->diagnoseNetwork();
        auto& session = *sessions.back();
        EXPECT_FALSE(session.configuration().redirectDecision(HttpResponse{}, HttpRequest{}))
            << "redirects are not followed";
        auto exchange = session.open("/api/drive/netease/session");
        ASSERT_TRUE(exchange);
        EXPECT_EQ(exchange->request.url, site + "/api/drive/netease/session");
        if (c.failure)
            session.fail(exchange, c.failure);
        else
            session.complete(exchange, c.status, Json::object(), {{"Content-Type", c.type}});
        queue.runUntilIdle();
        auto sent = window->scriptsWith("MirnRadioNetworkDiagnostics?.receiveNative(report)");
        ASSERT_EQ(sent.size(), 1u) << c.status;
        EXPECT_EQ(sent[0]->arguments["report"], c.report);
        window->scripts.clear();
    }
    // Changing the client's site before the answer arrives drops the report.
    shell->diagnoseNetwork();
    person->siteOrigin = build::ipv6SiteOrigin;
    sessions.back()->complete(sessions.back()->open("session"), 200, Json::object(),
                              {{"Content-Type", "application/json"}});
    queue.runUntilIdle();
    EXPECT_TRUE(window->scriptsWith("receiveNative(report)").empty())
        << "the site changed while the check ran";
}

TEST_F(DesktopWebTools, ClipboardImagesGoToAnOpenChatOrThePasteIsTheWebViews) {
    // A chat context needs room and account strings.
    const Json chat = {{"room", "r1"}, {"account", "a1"}, {"kind", "group"}};
    // With a chat, a PNG is sent as data and nothing is pasted, a refused image sends an error,
    // and no image falls back to the web view's paste from the menu but sends an error for the
    // page command. Without a valid chat, the menu pastes and the page command does nothing.
    struct Case {
        Json context;
        ClipboardImage::Kind image;
        bool requireImage;
        Json sent; // null: nothing sent to the page
        bool pasted;
    } cases[] = {
        {chat,
         ClipboardImage::Kind::png,
         false,
         {{"room", "r1"}, {"account", "a1"}, {"data", "iVBORw=="}},
         false},
        {chat,
         ClipboardImage::Kind::png,
         true,
         {{"room", "r1"}, {"account", "a1"}, {"data", "iVBORw=="}},
         false},
        {chat,
         ClipboardImage::Kind::refused,
         false,
         {{"room", "r1"},
          {"account", "a1"},
          {"error", "图片须为不超过 20 MB、1600 万像素的图片。"}},
         false},
        {chat, ClipboardImage::Kind::none, false, nullptr, true},
        {chat,
         ClipboardImage::Kind::none,
         true,
         {{"room", "r1"}, {"account", "a1"}, {"error", "剪贴板中没有可发送的图片。"}},
         false},
        {nullptr, ClipboardImage::Kind::png, false, nullptr, true},
        {nullptr, ClipboardImage::Kind::png, true, nullptr, false},
        {{{"room", "r1"}}, ClipboardImage::Kind::png, false, nullptr, true},
        {{{"room", "r1"}, {"account", 7}}, ClipboardImage::Kind::png, true, nullptr, false},
    };
    for (const auto& c : cases) {
        // The clipboard holds the four bytes 0x89 'P' 'N' 'G', whose base64 is iVBORw==.
        window->clipboard = {c.image, {0x89, 'P', 'N', 'G'}};
        window->editing.clear();
        if (c.requireImage)
            fromPage(Json{{"action", "desktop-command"}, {"command", "paste-image"}}.dump());
        else
            shell->pasteFromMenu();
        // Both paths first ask the page for its chat context, exactly once.
        auto asked = window->scriptsWith("TavrinClipboard?.context()");
        ASSERT_EQ(asked.size(), 1u);
        answerScripts(c.context);
        auto sent = window->scriptsWith("TavrinClipboard?.receiveImage(image)");
        Json delivered = sent.empty() ? Json() : sent[0]->arguments["image"];
        EXPECT_EQ(delivered, c.sent) << c.context << " " << c.requireImage;
        EXPECT_LE(sent.size(), 1u);
        EXPECT_EQ(window->editing,
                  c.pasted ? std::vector<std::string>{"Paste"} : std::vector<std::string>{})
            << c.context << " " << c.requireImage;
        window->scripts.clear();
    }
    // On any page other than the client page, no script runs and nothing is asked.
    window->url = site + "/other.html";
    shell->pasteFromMenu();
    EXPECT_TRUE(window->scripts.empty()) << "only the client page is asked";
}

} // namespace
} // namespace mirn::testing
