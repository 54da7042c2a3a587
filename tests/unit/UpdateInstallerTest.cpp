// The installer: plan checks, waiting for the application, the swap, launch, rollback, the result
// record and clean-up; run in process with a recording launch step, and as the real executable
// killed after each of its steps.
#include "updates/UpdateInstaller.h"

#include "platform/Bundle.h"
#include "unit/UpdateKeys.h"
#include "updates/UpdateFiles.h"
#include "updates/UpdateManifest.h"

#include <climits>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace mirn::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test starts from a fresh tree under the temp folder. An installed bundle sits at `target`
// at 1.0.0 and holds an "old-mark" file. A staged 2.0.0 bundle sits beside it. A plan in the work
// folder names target, stage, backup, version and a pid.
class UpdateInstallerTest : public ::testing::Test {
protected:
    // The key is read once for the whole suite from the private PEM beside the build's public key
    // file. Every bundle made here stores this key's public half, so each bundle trusts the key
    // that seals it.
    static void SetUpTestSuite() {
        key =
            readKey(fs::path(MIRN_UPDATE_KEY_FILE).parent_path() / "update-private.pem").release();
    }
    static void TearDownTestSuite() { EVP_PKEY_free(key); }

    void SetUp() override {
        // The tree is wiped first so the looping tests, which call SetUp again for each case,
        // always start from the same state.
        fs::remove_all(root);
        fs::create_directories(updatesRoot / "work");
        makeBundle(target, "1.0.0");
        // Only the original 1.0.0 bundle holds "old-mark". Tests look for it to tell whether that
        // very folder is at `target`, not just some bundle with the same version.
        std::ofstream(target / "old-mark") << "old";
        makeBundle(stage, "2.0.0");
        writePlan(plan());
    }
    void TearDown() override { fs::remove_all(root); }

    // A small sealed bundle whose program notes each start in "launched.log".
    void makeBundle(const fs::path& bundle, const std::string& version) {
        // Info.plist, the program and the public key are written first and sealing comes last, so
        // the seal covers all of them. Any later write, as in the "stage changed after sealing"
        // case, leaves the bundle differing from its seal.
        writeBundleInfo(bundle, updates::bundleIdentifier, version);
        fs::create_directories(bundle / "Contents/MacOS");
        fs::create_directories(bundle / "Contents/Resources");
        auto program = bundle / "Contents/MacOS/MirnAudioHelper";
        // The program is a shell script that appends its version to root/launched.log each time it
        // starts.
        std::ofstream(program) << "#!/bin/sh\necho " << version << " >> '" << root.string()
                               << "/launched.log'\n";
        fs::permissions(program, fs::perms::owner_all);
        auto der = publicDer(key);
        std::ofstream(bundle / "Contents/Resources/update-public.der", std::ios::binary)
            .write(reinterpret_cast<const char*>(der.data()), std::streamsize(der.size()));
        sealBundle(bundle, key);
    }
    // The default pid INT_MAX is used for a plan whose application is not expected to be running;
    // the waiting test passes a real child pid instead.
    Json plan(std::int64_t pid = INT_MAX) const {
        return {{"target", target.string()},
                {"stage", stage.string()},
                {"backup", backup.string()},
                {"version", "2.0.0"},
                {"pid", pid}};
    }
    void writePlan(const Json& value) { updates::writeJsonAtomically(planFile, value); }
    // The launch step given to the installer records each bundle path instead of starting it. With
    // launchWorks false it throws after recording, which is how the rollback test fails the
    // launch. An empty `at` means the fixture's own plan file.
    std::int32_t apply(bool launchWorks = true, const fs::path& at = {}) {
        auto path = at.empty() ? planFile : at;
        return updates::apply(path.string(), updatesRoot, [&](const fs::path& bundle) {
            launched.push_back(bundle);
            if (!launchWorks)
                throw updates::UpdateError("fixture launch failure");
        });
    }
    // When parseBounded gives no value, a default Json is returned. A missing or unreadable record
    // then fails the comparisons instead of throwing.
    Json record() const {
        std::ifstream input(updatesRoot / "last-update.json");
        return json::parseBounded(std::string(std::istreambuf_iterator<char>(input), {}))
            .value_or(Json());
    }
    // Gives "none" when Info.plist has no CFBundleShortVersionString string.
    std::string versionAt(const fs::path& bundle) const {
        return json::string(Bundle::at(bundle).info(), "CFBundleShortVersionString")
            .value_or("none");
    }
    // Names beside the target that an update left.
    std::vector<std::string> leftBeside() const {
        // Sorted so comparisons with expected vectors do not depend on directory iteration order.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root / "apps"))
            if (entry.path() != target)
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Raw pointer shared by every test in the suite; it is freed only in TearDownTestSuite.
    inline static EVP_PKEY* key = nullptr;
    const fs::path root = fs::temp_directory_path() / "mirn-installer-test";
    const fs::path updatesRoot = root / "data/BrackelMirn/Radio/Updates";
    const fs::path planFile = updatesRoot / "work/plan.json";
    // The target name holds non-ASCII characters, so UTF-8 paths pass through every step of the
    // installer.
    const fs::path target = root / "apps/Brackel电台.app";
    const fs::path stage = root / "apps/.radio-update-A.app";
    // The ".radio-update-" and ".radio-previous-" prefixes matter: a backup without its prefix is
    // refused, and the clean-up test shows leftovers are sorted out by these prefixes.
    const fs::path backup = root / "apps/.radio-previous-A.app";
    std::vector<fs::path> launched;
};

// The launch happens at the target path, not the stage path. The record holds only the installed
// version and the backup path, and the backup is the only entry left beside the target.
TEST_F(UpdateInstallerTest, AValidPlanSwapsLaunchesAndRecords) {
    EXPECT_EQ(apply(), 0);
    EXPECT_EQ(versionAt(target), "2.0.0");
    EXPECT_EQ(versionAt(backup), "1.0.0");
    EXPECT_TRUE(fs::exists(backup / "old-mark"));
    EXPECT_EQ(launched, std::vector<fs::path>{target});
    EXPECT_EQ(record(), (Json{{"installed", "2.0.0"}, {"backup", backup.string()}}));
    EXPECT_FALSE(fs::exists(planFile.parent_path())) << "the work folder goes";
    EXPECT_EQ(leftBeside(), std::vector<std::string>{".radio-previous-A.app"});
}

// The exception's text becomes the record's "error". The launch step runs twice at `target`, first
// for the new bundle and then for the restored old one. The 2.0.0 bundle is kept under a
// ".radio-failed-" name.
TEST_F(UpdateInstallerTest, AFailedLaunchRollsBackAndStartsTheOldBundle) {
    EXPECT_EQ(apply(false), 1);
    EXPECT_EQ(versionAt(target), "1.0.0");
    EXPECT_TRUE(fs::exists(target / "old-mark")) << "the old bundle is back";
    EXPECT_EQ(record(), (Json{{"error", "fixture launch failure"}}));
    EXPECT_EQ(launched, (std::vector<fs::path>{target, target})) << "new, then old again";
    auto left = leftBeside();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with(".radio-failed-")) << left[0];
    EXPECT_EQ(versionAt(root / "apps" / left[0]), "2.0.0");
    EXPECT_TRUE(fs::exists(planFile)) << "the work folder stays for a look";
}

// For each case, a prior record {"before": true} is seeded and one thing is spoiled. The installer
// must then return 1, launch nothing and leave the old bundle in place.
TEST_F(UpdateInstallerTest, UnsoundPlansChangeNothing) {
    struct Case {
        std::string name;
        std::function<void()> change;
        // Cases with an empty error are refused before any record is written, so the seeded record
        // must survive. All other cases replace it with {"error": ...}.
        std::string error; // empty: refused without a record
        fs::path planPath = {};
    };
    // Builds a closure that writes the default plan with one key replaced. The case list stays
    // data, and each change runs only after SetUp.
    auto withPlan = [this](const std::string& key, Json value) {
        return [this, key, value] {
            auto changed = plan();
            changed[key] = value;
            writePlan(changed);
        };
    };
    std::vector<Case> cases{
        {"plan outside the updates root",
         [&] {
             // Both plan-path cases show the plan is accepted only in the work folder directly
             // under updatesRoot. A copy outside the root, or deeper inside it, is refused the
             // same way.
             fs::create_directories(root / "elsewhere/work");
             updates::writeJsonAtomically(root / "elsewhere/work/plan.json", plan());
         },
         "", root / "elsewhere/work/plan.json"},
        {"plan deeper in the updates root",
         [&] {
             fs::create_directories(updatesRoot / "a/b");
             updates::writeJsonAtomically(updatesRoot / "a/b/plan.json", plan());
         },
         "", updatesRoot / "a/b/plan.json"},
        {"pid 1", withPlan("pid", 1), "安装计划无效"},
        {"pid past 32 bits", withPlan("pid", std::int64_t(1) << 40), "安装计划无效"},
        {"version not a string", withPlan("version", 2), "安装计划无效"},
        {"not an object", [&] { std::ofstream(planFile) << "[1, 2]"; }, "安装计划无效"},
        {"stage in another folder", withPlan("stage", (root / ".radio-update-A.app").string()),
         "安装目标无效"},
        {"backup without its prefix", withPlan("backup", (root / "apps/old.app").string()),
         "安装目标无效"},
        {"target not one of ours",
         [&] { writeBundleInfo(target, "brackel.MirnAudioHelper", "1.0.0"); }, "安装目标无效"},
        {"stage of another version", withPlan("version", "2.0.1"), "更新包版本或应用身份不匹配"},
        {"stage changed after sealing",
         [&] { std::ofstream(stage / "Contents/MacOS/MirnAudioHelper") << "changed"; },
         "更新文件处理失败"},
    };
    // TEST_F runs SetUp only once per test, so it is called again here. Its remove_all undoes the
    // previous case's change.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        SetUp();
        launched.clear();
        updates::writeJsonAtomically(updatesRoot / "last-update.json", Json{{"before", true}});
        test.change();
        EXPECT_EQ(apply(true, test.planPath), 1);
        Json expected = test.error.empty() ? Json{{"before", true}} : Json{{"error", test.error}};
        EXPECT_EQ(record(), expected);
        EXPECT_TRUE(launched.empty());
        EXPECT_TRUE(fs::exists(target / "old-mark"));
    }
}

// The child lives about 600 ms, and its pid goes into the plan. The reaper thread collects the
// child as soon as it exits, so the pid does not linger as a zombie.
TEST_F(UpdateInstallerTest, TheInstallerWaitsForTheApplicationToEnd) {
    pid_t application = fork();
    if (application == 0) {
        std::this_thread::sleep_for(600ms);
        _exit(0);
    }
    writePlan(plan(application));
    std::thread reaper([application] { waitpid(application, nullptr, 0); });
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(apply(), 0);
    reaper.join();
    // The bound is 500 ms rather than 600 to leave slack for time spent between fork and
    // `started`.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
    EXPECT_EQ(versionAt(target), "2.0.0");
}

// After two updates, the first update's backup (A) is gone and only B's backup remains.
TEST_F(UpdateInstallerTest, ASecondUpdateKeepsOnlyItsOwnBackup) {
    ASSERT_EQ(apply(), 0);
    makeBundle(root / "apps/.radio-update-B.app", "3.0.0");
    auto second = plan();
    second["stage"] = (root / "apps/.radio-update-B.app").string();
    second["backup"] = (root / "apps/.radio-previous-B.app").string();
    second["version"] = "3.0.0";
    // The successful first apply removed the work folder, so it is made again before writing the
    // second plan.
    fs::create_directories(planFile.parent_path());
    writePlan(second);
    ASSERT_EQ(apply(), 0);
    EXPECT_EQ(versionAt(target), "3.0.0");
    EXPECT_EQ(leftBeside(), std::vector<std::string>{".radio-previous-B.app"});
}

// The leftovers are a failed bundle, a stage, an old backup, the recorded backup and a partial
// folder without Info.plist. Only the backup named in last-update.json may survive.
TEST_F(UpdateInstallerTest, LeftoversAreRemovedUnlessAnInstallerIsAtWork) {
    makeBundle(root / "apps/.radio-failed-X.app", "2.0.0");
    makeBundle(root / "apps/.radio-update-Y.app", "2.0.0");
    makeBundle(root / "apps/.radio-previous-Z.app", "0.9.0");
    makeBundle(backup, "0.8.0");
    fs::create_directories(root / "apps/.radio-update-partial.app/Contents");
    updates::writeJsonAtomically(updatesRoot / "last-update.json",
                                 Json{{"installed", "1.0.0"}, {"backup", backup.string()}});
    // The fixture's stage is removed so the count with the lock held is exactly the five made
    // here.
    fs::remove_all(stage);
    {
        // Holding an exclusive flock on .installer.lock makes removeStrayUpdates treat an
        // installer as running, so it removes nothing. Closing the descriptor releases the lock
        // before the second call.
        int held = ::open((updatesRoot / ".installer.lock").c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        updates::removeStrayUpdates(target, updatesRoot);
        EXPECT_EQ(leftBeside().size(), 5u) << "an installer is at work";
        ::close(held);
    }
    updates::removeStrayUpdates(target, updatesRoot);
    EXPECT_EQ(leftBeside(), std::vector<std::string>{".radio-previous-A.app"})
        << "the recorded backup stays";
    EXPECT_FALSE(fs::exists(updatesRoot / "work"));
    EXPECT_TRUE(fs::exists(target / "old-mark"));
}

// The real installer, killed right after each step it takes: the target always holds a bundle
// that starts, and a later run leaves nothing stray.
TEST_F(UpdateInstallerTest, AnInstallerKilledAfterAnyStepLeavesALaunchableApplication) {
    // Each pass runs the real executable with MIRN_KILL_AFTER_STEP set to one step more than the
    // last pass. The first run that is not killed ends the loop.
    for (int step = 1;; ++step) {
        SCOPED_TRACE("killed after step " + std::to_string(step));
        SetUp();
        fs::remove(root / "launched.log");
        auto installer = planFile.parent_path() / "installer";
        // SetUp wiped the tree, so copy_file, which fails if the destination exists, always finds
        // the work folder empty.
        fs::copy_file(MIRN_EXECUTABLE_PATH, installer);
        pid_t child = fork();
        if (child == 0) {
            // The data home is set to root/data, the tree that holds updatesRoot. The preload and
            // the step number go to the installer only through the environment of this child.
            setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
            setenv("LD_PRELOAD", MIRN_KILL_SHIM_PATH, 1);
            setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
            setenv("MIRN_KILL_AFTER_STEP", std::to_string(step).c_str(), 1);
            execl(installer.c_str(), installer.c_str(), "--radio-apply-update", planFile.c_str(),
                  nullptr);
            // This runs only if execl fails. The parent then sees a normal exit instead of
            // SIGKILL, and the not-killed branch's exit and version checks fail.
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        auto version = versionAt(target);
        // After any kill, the target holds one of the two versions and its program is executable.
        EXPECT_TRUE(version == "1.0.0" || version == "2.0.0") << version;
        EXPECT_EQ(::access((target / "Contents/MacOS/MirnAudioHelper").c_str(), X_OK), 0);
        updates::removeStrayUpdates(target, updatesRoot);
        // After clean-up, every entry beside the target must be the recorded backup. When no
        // backup is recorded, no name can match.
        for (const auto& name : leftBeside())
            EXPECT_EQ(fs::path(record().value("backup", "")).filename(), name) << "stray " << name;
        if (!killed) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_EQ(version, "2.0.0");
            // A finished run must have taken at least four killable steps.
            EXPECT_GE(step, 4) << "the exchange, the backup, the launch and the record";
            break;
        }
        // Caps the loop at 19 killed runs, so an installer that is always killed cannot loop
        // forever.
        ASSERT_LT(step, 20);
    }
}

} // namespace
} // namespace mirn::testing
