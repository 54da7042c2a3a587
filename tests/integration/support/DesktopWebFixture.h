#pragma once

// The desktop web shell under test: the real WebKitGTK window with its web process extension,
// the site double, and the shell's features recorded or played by the real parts a test puts in
// place.

#include "BuildSettings.h"
#include "desktop/downloads/DesktopDownloads.h"
#include "desktop/files/DesktopLocalFiles.h"
#include "desktop/files/DesktopMusicLibrary.h"
#include "desktop/files/LocalMediaServer.h"
#include "desktop/updater/DesktopUpdater.h"
#include "desktop/web/DesktopWeb.h"
#include "desktop/webkit/WebWindowGtk.h"
#include "fakes/MemoryDefaults.h"
#include "fakes/RecordingShellClient.h"
#include "platform/glib/MainQueueGLib.h"
#include "support/ClientPage.h"
#include "support/FileChooser.h"
#include "support/RunLoop.h"
#include "support/SiteDoubleProcess.h"
#include "support/Tone.h"

#include <cmath>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace mirn::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline const std::string site = build::standardSiteOrigin;
inline const std::string clientUrl = site + "/netease.html";

inline fs::path extensionDirectory() {
    return fs::path(MIRN_BUNDLES_DIR) / "Brackel电台.app/Contents/Frameworks/WebExtensions";
}

inline std::optional<fs::path> bundleResource(const std::string& name, const std::string& extension,
                                              const std::string& subdirectory) {
    auto file = fs::path(MIRN_BUNDLES_DIR) / "Brackel电台.app/Contents/Resources" / subdirectory /
                (name + "." + extension);
    return fs::exists(file) ? std::optional(file) : std::nullopt;
}

class DesktopWebTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        double_ = new SiteDoubleProcess();
    }
    static void TearDownTestSuite() {
        delete double_;
        double_ = nullptr;
    }

    void SetUp() override {
        fs::path home = fs::temp_directory_path() / "mirn-desktop-web-test";
        DesktopFeatures features;
        // Download messages are recorded, and run when a test put the real manager in place.
        features.downloadsReceive = [this](const Json& message) {
            downloads.push_back(message);
            if (downloadManager)
                downloadManager->receive(message);
        };
        // Update commands are recorded, and run when a test put the real updater in place.
        features.updaterReceive = [this](const std::string& command) {
            updates.push_back(command);
            if (updater)
                updater->receive(command);
        };
        features.updaterStop = [this] {
            if (updater)
                updater->close();
        };
        features.downloadsPublish = [this] {
            calls.push_back("downloads-publish");
            if (downloadManager)
                downloadManager->publish();
        };
        features.downloadsStop = [this] {
            if (downloadManager)
                downloadManager->stop();
        };
        // The file roads echo what reached them until a test puts the real ones in place.
        features.localFilesRead = [this](const Json& body, BridgeReply reply) {
            if (localFiles)
                localFiles->read(body, std::move(reply));
            else
                reply.value(Json{{"read", body}});
        };
        features.localFilesAccept = [this](const std::vector<fs::path>& files) {
            return localFiles ? localFiles->accept(files) : Json::array();
        };
        features.libraryReceive = [this](const Json& body, BridgeReply reply) {
            if (library)
                library->receive(body, *window, std::move(reply));
            else
                reply.error("文件请求无效。");
        };
        shell = std::make_unique<DesktopWeb>(
            DesktopShellServices{
                .mainQueue = queue,
                .clock = systemClock(),
                .defaults = defaults,
                .openUrl = [this](const std::string& url) { browser.push_back(url); },
                .runAlert =
                    [this](const Alert& alert) {
                        alerts.push_back(alert.message);
                        return alertAnswer;
                    },
                .resource = bundleResource,
            },
            client,
            [this, home](WebWindowDelegate& delegate, const WebWindowSetup& setup) {
                auto made = std::make_unique<WebWindowGtk>(
                    delegate, setup,
                    WebWindowEnvironment{queue, home / "data", home / "cache",
                                         extensionDirectory()});
                window = made.get();
                return made;
            },
            std::move(features));
    }

    // The window's end reaches the display server, so later tests count only their own windows.
    void TearDown() override {
        shell.reset();
        gdk_display_sync(gdk_display_get_default());
    }

    bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        return runLoopUntil(done, limit);
    }

    // Loads the client page and waits until it finished loading.
    void openClientPage(const std::string& url = clientUrl) {
        shell->openLocal(url);
        ASSERT_TRUE(eventually([&] { return shell->resident(); })) << shell->status();
    }

    // Runs `body` in the page as an async function and waits for its value.
    Json run(const std::string& body) {
        std::optional<ScriptOutcome> outcome;
        window->callAsync(body, Json::object(), [&](ScriptOutcome result) { outcome = result; });
        EXPECT_TRUE(eventually([&] { return outcome.has_value(); }));
        if (!outcome || outcome->failed)
            return Json("script failed");
        return outcome->value;
    }

    // Waits until the page's `condition` (a script expression) holds.
    bool pageShows(const std::string& condition, std::chrono::milliseconds limit = 10s) {
        return eventually([&] { return run("return Boolean(" + condition + ")") == true; }, limit);
    }

    void signIn(const std::string& password) {
        ASSERT_TRUE(pageShows(signInFormShown));
        run(signInScript("demo", password));
    }

    // Signs the demo listener in unless the page already has a session.
    void ensureSignedIn() {
        ASSERT_TRUE(pageShows(std::string(signInFormShown) +
                              " || document.querySelector('.account').textContent"));
        if (run(std::string("return Boolean(") + signInFormShown + ")") == true)
            signIn("demo");
        ASSERT_TRUE(pageShows("document.querySelector('.account').textContent === '演示听众'"));
    }

    // Lets the page and the web process settle, for checks that something did not happen.
    void settle(std::chrono::milliseconds time = 400ms) {
        eventually([] { return false; }, time);
    }

    // The oldest value the page pushed to `window.__told` and has not been taken yet.
    Json nextTold() {
        eventually([&] { return run("return window.__told.length > 0") == true; });
        return run("return window.__told.shift() ?? null");
    }

    // The page's paper colour as the shell last took it, 0…255 each.
    std::vector<long> paper() const {
        auto colour = shell->glass().paper();
        return {std::lround(colour.red * 255), std::lround(colour.green * 255),
                std::lround(colour.blue * 255)};
    }

    // Posts a message to a bridge handler from the main frame.
    void post(const std::string& handler, const std::string& bodyScript) {
        run("window.webkit.messageHandlers." + handler + ".postMessage(" + bodyScript + ");");
    }

    // Posts from a fresh `about:srcdoc` subframe, through the handlers made for that frame (the
    // page's policy allows no eval, in the frame either).
    void postFromSubframe(const std::string& handler, const std::string& bodyScript) {
        run("const frame = document.createElement('iframe');"
            "frame.srcdoc = '<p>inner</p>';"
            "await new Promise((done) => { frame.onload = done; document.body.append(frame); });"
            "frame.contentWindow.webkit.messageHandlers." +
            handler + ".postMessage(" + bodyScript + ");");
    }

    inline static SiteDoubleProcess* double_ = nullptr;
    MainQueueGLib queue;
    MemoryDefaults defaults;
    std::shared_ptr<RecordingShellClient> client = std::make_shared<RecordingShellClient>();
    std::vector<std::string> browser;
    std::vector<std::string> alerts;
    // The button the alerts answer with (the second by default).
    int alertAnswer = 1;
    std::vector<Json> downloads;
    std::vector<std::string> updates;
    std::vector<std::string> calls;
    std::shared_ptr<DesktopLocalFiles> localFiles;
    // The files the page plays by URL, served on the loopback interface.
    std::shared_ptr<localfs::LocalMediaServer> media =
        std::make_shared<localfs::LocalMediaServer>();
    std::shared_ptr<DesktopMusicLibrary> library;
    std::shared_ptr<DesktopDownloads> downloadManager;
    std::shared_ptr<DesktopUpdater> updater;
    WebWindowGtk* window = nullptr;
    std::unique_ptr<DesktopWeb> shell;
};

} // namespace mirn::testing
