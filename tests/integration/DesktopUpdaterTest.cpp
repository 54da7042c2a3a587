// The page's updater end to end in process: the real page and bridge, libcurl and the site double
// serving a release made by the release tool from the built desktop bundle; the application is a
// folder of the test's own.
#include "platform/Bundle.h"
#include "platform/curl/HttpSessionCurl.h"
#include "site/SiteEndpoints.h"
#include "support/DesktopWebFixture.h"
#include "unit/UpdateKeys.h"
#include "updates/UpdateFiles.h"
#include "updates/UpdateManifest.h"

#include <sys/stat.h>
#include <unistd.h>

namespace mirn::testing {
namespace {

// Each test builds its own updater against a throwaway application folder, drives it with the
// page's app-update commands and reads back every state the page was sent, in order.
class DesktopUpdaterTest : public DesktopWebTest {
protected:
    // The release is made once for the whole suite from the built bundle at version 9.0.0, so
    // every test downloads the same package.
    static void SetUpTestSuite() {
        DesktopWebTest::SetUpTestSuite();
        fs::remove_all(release);
        ASSERT_TRUE(makeRelease(fs::path(MIRN_BUNDLES_DIR) / "Brackel电台.app", "9.0.0", release));
    }

    void SetUp() override {
        DesktopWebTest::SetUp();
        // A fresh root per test: an empty application bundle to be replaced, and an empty
        // temporary folder whose contents are checked at the end.
        fs::remove_all(root);
        fs::create_directories(root / "apps/Brackel电台.app/Contents");
        fs::create_directories(root / "tmp");
        // The site double is told to serve its update files from the release folder made for the
        // suite.
        double_->control("POST", "updates", Json{{"folder", release.string()}}.dump());
        openClientPage();
        // The page-side receiver appends each published state to a list, which states() reads
        // back.
        run("window.__updates = [];"
            "window.MirnRadioUpdates = {receive(state) { window.__updates.push(state); }};");
    }
    void TearDown() override {
        // The updater is closed before it and its worker queue are released, and the double's
        // scripts are reset before the base fixture shuts the page down.
        if (updater)
            updater->close();
        updater.reset();
        worker.reset();
        double_->reset();
        DesktopWebTest::TearDown();
        fs::remove_all(root);
    }

    UpdateLocations locations() const {
        // The helper executable comes from the built bundle, the key from the build and the
        // allowed sites from the endpoint list; tests then change single fields of the returned
        // value.
        return {root / "apps/Brackel电台.app",
                MIRN_BUNDLES_DIR "/Brackel电台.app/Contents/MacOS/MirnAudioHelper",
                currentVersion,
                fs::path(MIRN_UPDATE_KEY_FILE),
                root / "Updates",
                root / "tmp",
                {endpoints::allowedOrigins.begin(), endpoints::allowedOrigins.end()}};
    }
    void makeUpdater(UpdateLocations where) {
        // The worker queue is made once per test and shared by every updater made in it, since the
        // refused-updates loop makes one updater per case.
        if (!worker)
            worker = std::make_unique<SerialQueue>("updater", queue);
        // Every outside effect is a callback: states go to the shell's publishUpdates, HTTP goes
        // through libcurl on the test queue, alerts are recorded and answered with alertAnswer,
        // installer starts are recorded or throw when installerFails is set, and terminations are
        // only counted.
        updater = DesktopUpdater::make(UpdaterEnvironment{
            queue, systemClock(), *worker, [this] { return client->origin(); },
            [this](const Json& state) { shell->publishUpdates(state); },
            [this](HttpSessionConfiguration configuration) -> std::unique_ptr<HttpSession> {
                return std::make_unique<HttpSessionCurl>(queue, std::move(configuration));
            },
            [this](const Alert& alert) {
                alerts.push_back(alert.message + " / " + alert.informative);
                return alertAnswer;
            },
            [this](const fs::path& executable, const std::vector<std::string>& arguments) {
                if (installerFails)
                    throw updates::UpdateError("cannot start");
                installers.push_back({executable, arguments});
            },
            [this] { ++terminations; }, std::move(where)});
    }
    void command(const std::string& name) {
        post("mirnDesktop", "JSON.stringify({action: 'app-update', command: '" + name + "'})");
    }
    // The states the page received so far.
    Json states() { return run("return window.__updates"); }
    Json waitForPhase(const std::string& phase, std::chrono::milliseconds limit = 30s) {
        // Polls until the newest state has the phase; the last state seen is returned even when
        // the wait runs out, so the caller's comparison shows what did arrive.
        Json last;
        eventually(
            [&] {
                auto all = states();
                last = all.empty() ? Json() : all.back();
                return last.value("phase", "") == phase;
            },
            limit);
        return last;
    }
    // Everything an update may leave: beside the application, in the updates root and among
    // the temporary files.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& folder : {root / "apps", root / "Updates", root / "tmp"}) {
            // With an error code, a folder that does not exist yields no entries instead of
            // throwing.
            std::error_code error;
            // The application bundle and the installer lock are expected to remain, so only other
            // names count as leftovers.
            for (const auto& entry : fs::directory_iterator(folder, error))
                if (entry.path().filename() != "Brackel电台.app" &&
                    entry.path().filename() != ".installer.lock")
                    names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // Static, so SetUpTestSuite can make the release before any test object exists.
    inline static const fs::path release = fs::temp_directory_path() / "mirn-updater-release";
    const fs::path root = fs::temp_directory_path() / "mirn-updater-test";
    std::string currentVersion = "1.0.0";
    // When set, the installer callback throws an update error instead of recording a launch.
    bool installerFails = false;
    // Each installer launch's executable and arguments, in the order they were requested.
    std::vector<std::pair<fs::path, std::vector<std::string>>> installers;
    int terminations = 0;
    std::unique_ptr<SerialQueue> worker;
};

TEST_F(DesktopUpdaterTest, AnUpdateRunsThroughEveryPhaseToReadyAndHandsOverWhenConfirmed) {
    makeUpdater(locations());
    command("state");
    // The state command publishes exactly one state, and a new updater starts idle.
    ASSERT_TRUE(eventually([&] { return states().size() == 1; }));
    EXPECT_EQ(states()[0], (Json{{"phase", "idle"}}));
    command("download");
    auto ready = waitForPhase("ready");
    ASSERT_EQ(ready, (Json{{"phase", "ready"},
                           {"message", "更新已就绪。安装会退出播放并重新启动。"},
                           {"progress", 1}}))
        << states().dump();
    auto seen = states();
    // The first state after the download command starts the download at progress 0; the one just
    // before ready is verification at progress 1.
    EXPECT_EQ(seen[1],
              (Json{{"phase", "downloading"}, {"message", "正在下载更新…"}, {"progress", 0}}));
    EXPECT_EQ(seen[seen.size() - 2],
              (Json{{"phase", "verifying"}, {"message", "正在校验并准备更新…"}, {"progress", 1}}));

    // The staged bundle beside the application, the plan and the installer in the work folder.
    std::vector<fs::path> staged, works;
    // The new bundle is staged beside the application under a dotted prefix; exactly one staged
    // bundle and one work folder may exist.
    for (const auto& entry : fs::directory_iterator(root / "apps"))
        if (entry.path().filename().string().starts_with(".radio-update-"))
            staged.push_back(entry.path());
    for (const auto& entry : fs::directory_iterator(root / "Updates"))
        if (entry.is_directory())
            works.push_back(entry.path());
    ASSERT_EQ(staged.size(), 1u);
    ASSERT_EQ(works.size(), 1u);
    // The staged bundle carries the release's 9.0.0, not the current 1.0.0, and its helper stays
    // executable.
    EXPECT_EQ(json::string(Bundle::at(staged[0]).info(), "CFBundleShortVersionString"), "9.0.0");
    EXPECT_EQ(::access((staged[0] / "Contents/MacOS/MirnAudioHelper").c_str(), X_OK), 0);
    // The plan is read with a 4096-byte bound and must name the application, the staged bundle, a
    // backup beside it, the version and this process's pid.
    auto plan = json::parseBounded(updates::readSmallFile(works[0] / "plan.json", 4096));
    ASSERT_TRUE(plan);
    EXPECT_EQ((*plan)["target"], (root / "apps/Brackel电台.app").string());
    EXPECT_EQ((*plan)["stage"], staged[0].string());
    EXPECT_TRUE(fs::path((*plan)["backup"].get<std::string>())
                    .filename()
                    .string()
                    .starts_with(".radio-previous-"));
    EXPECT_EQ((*plan)["version"], "9.0.0");
    EXPECT_EQ((*plan)["pid"], ::getpid());
    // The work folder is owner-only (0700) and the installer in it has exactly the owner's read,
    // write and execute bits.
    struct stat work {};
    ::stat(works[0].c_str(), &work);
    EXPECT_EQ(work.st_mode & 0777, 0700u);
    EXPECT_EQ(fs::status(works[0] / "installer").permissions(), fs::perms::owner_all);
    // Once staged, the downloaded package and any unpacked files are gone from the temporary
    // folder.
    EXPECT_TRUE(fs::is_empty(root / "tmp")) << "the downloaded files go";

    // A download while ready adds exactly one state, equal to the ready one, and starts nothing
    // new.
    auto count = states().size();
    command("download");
    ASSERT_TRUE(eventually([&] { return states().size() == count + 1; }))
        << states().dump() << count;
    EXPECT_EQ(states().back(), ready) << "a second download only republishes";

    // Answer 1 declines: the updater stays ready and no installer is started.
    alertAnswer = 1;
    command("install");
    ASSERT_TRUE(eventually([&] { return alerts.size() == 1; }));
    EXPECT_EQ(alerts[0], "安装更新并重新启动？ / 当前播放会停止。账号、站点设置和下载文件会保留。");
    EXPECT_TRUE(installers.empty()) << "later: still ready";
    // Answer 0 confirms: the installer in the work folder is started with the apply flag and the
    // plan's path, then termination is asked for once.
    alertAnswer = 0;
    command("install");
    ASSERT_TRUE(eventually([&] { return terminations == 1; }));
    ASSERT_EQ(installers.size(), 1u);
    EXPECT_EQ(installers[0].first, works[0] / "installer");
    EXPECT_EQ(installers[0].second, (std::vector<std::string>{"--radio-apply-update",
                                                              (works[0] / "plan.json").string()}));
    // Once installing, a cancel leaves the staged bundle in place.
    command("cancel");
    settle();
    EXPECT_TRUE(fs::exists(staged[0])) << "installing: a cancel changes nothing";
}

TEST_F(DesktopUpdaterTest, RefusedUpdatesEndInTheirTextAndLeaveNothing) {
    // The real release's manifest, parsed once, is the base for each altered copy below.
    auto manifest =
        json::parseBounded(updates::readSmallFile(release / "radio-updates.json", 4096));
    // Copies the manifest, replaces one key of this platform's entry, changing nothing else, and
    // returns a script that serves the copy at the manifest path.
    auto changedEntry = [&](const std::string& key, Json value) {
        auto changed = *manifest;
        changed["platforms"][updates::platformKey][key] = value;
        return Json{{"path", updates::manifestPath}, {"json", changed}};
    };
    struct Case {
        std::string name;
        Json script;
        std::function<void(UpdateLocations&)> change;
        std::string text;
    };
    auto unchanged = [](UpdateLocations&) {};
    // Each case gives a double script (null for none), a change to the locations and the reason
    // that must appear inside the error message; for example the tampered-version case serves
    // 9.0.1 in place of the release's own version.
    std::vector<Case> cases{
        {"same version",
         {},
         [this](UpdateLocations&) { currentVersion = "9.0.0"; },
         "当前版本 9.0.0，服务器版本 9.0.0，没有更高版本可安装"},
        {"tampered version", changedEntry("version", "9.0.1"), unchanged, "更新签名校验失败"},
        {"zero digest", changedEntry("sha256", std::string(64, '0')), unchanged,
         "更新签名校验失败"},
        {"no platform entry",
         {{"path", updates::manifestPath}, {"json", {{"platforms", {}}}}},
         unchanged,
         "更新清单缺少 Mac 版本信息"},
        {"oversized manifest",
         {{"path", updates::manifestPath}, {"bodyBytes", 20000}},
         unchanged,
         "已取消"},
        {"package redirect",
         {{"path", updates::packagePath},
          {"status", 302},
          {"headers", {{"Location", "/elsewhere.zip"}}}},
         unchanged,
         "服务器没有提供更新文件"},
        {"package differs",
         {{"path", updates::packagePath}, {"body", "PK"}},
         unchanged,
         "更新文件校验失败"},
        {"no key",
         {},
         [](UpdateLocations& where) { where.publicKey.reset(); },
         "应用缺少受信任的更新公钥，请重新安装官方安装包"},
        {"not a bundle",
         {},
         [this](UpdateLocations& where) {
             // Created inside apps, so leftovers() would list it unless it is removed after the
             // case.
             fs::create_directories(root / "apps/plain");
             where.application = root / "apps/plain";
         },
         "应用目录不可写，请先将应用移到你可写的目录"},
        {"other site",
         {},
         [](UpdateLocations& where) { where.sites = {"https://example.org"}; },
         "站点不可用"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Reset each pass because the same-version case changes the member; the change runs before
        // the member is copied into the locations, so it affects only that case.
        currentVersion = "1.0.0";
        run("window.__updates = [];");
        if (!test.script.is_null())
            double_->script(test.script);
        // Fresh locations each case, so a removed key or a changed site list does not carry into
        // the next.
        auto where = locations();
        test.change(where);
        where.currentVersion = currentVersion;
        // A new updater per case; the previous case's updater was closed at the end of its pass.
        makeUpdater(where);
        command("download");
        auto failed = waitForPhase("error");
        EXPECT_EQ(failed["message"], "更新未完成：" + test.text + "；旧版可继续使用。");
        // A refused update reports progress 0.
        EXPECT_EQ(failed["progress"], 0);
        // The script is removed so the next case meets the unaltered release.
        double_->control("DELETE", "script");
        updater->close();
        // Removed before the check, since leftovers() would otherwise list the not-a-bundle case's
        // folder.
        fs::remove_all(root / "apps/plain");
        // A refused update must leave nothing in apps, Updates or tmp.
        EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
    }
}

TEST_F(DesktopUpdaterTest, CancellingStopsAPreparationAndDiscardsAPreparedUpdate) {
    makeUpdater(locations());
    // A cancel with nothing under way still publishes an error-phase state, with the
    // old-version-unchanged message.
    command("cancel");
    auto idle = waitForPhase("error");
    EXPECT_EQ(idle["message"], "更新已取消，旧版未改变。");

    // A package that trickles in is cancelled mid-way.
    double_->script({{"path", updates::packagePath},
                     {"bodyBytes", 4000000},
                     {"chunkBytes", 65536},
                     {"chunkDelayMs", 50},
                     {"headers", {{"Content-Type", "application/zip"}}}});
    run("window.__updates = [];");
    command("download");
    // Waits for a state with nonzero progress, which shows the package has begun arriving.
    ASSERT_TRUE(eventually([&] {
        auto all = states();
        return !all.empty() && all.back().value("progress", 0.0) > 0;
    })) << "progress is reported while the package arrives";
    command("cancel");
    auto cancelled = waitForPhase("error");
    // A cancel during the download has its own message and removes the partial files.
    EXPECT_EQ(cancelled["message"], "更新下载已取消。");
    EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
    // Cleared before the last part, which needs the full package.
    double_->control("DELETE", "script");

    run("window.__updates = [];");
    command("download");
    waitForPhase("ready");
    // A prepared update leaves its staged bundle and work folder behind, so this list is not
    // empty.
    EXPECT_FALSE(leftovers().empty());
    command("cancel");
    auto discarded = waitForPhase("error");
    // Cancelling when ready discards those, with the same message as an idle cancel.
    EXPECT_EQ(discarded["message"], "更新已取消，旧版未改变。");
    EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
}

} // namespace
} // namespace mirn::testing
