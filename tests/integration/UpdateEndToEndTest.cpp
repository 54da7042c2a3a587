// Installing over a running desktop edition: the real application started from a copy of the
// built bundle, a release made by the release tool staged beside it, and the real installer
// waiting for the application to end, swapping, and starting the new version (or, when the new
// version does not start, rolling back and starting the old one).
#include "platform/Bundle.h"
#include "platform/Json.h"
#include "platform/UserDirectories.h"
#include "support/ChildProcess.h"
#include "support/HelperProcess.h"
#include "unit/UpdateKeys.h"
#include "updates/UpdateArchive.h"
#include "updates/UpdateFiles.h"
#include "updates/UpdateUnpack.h"

#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mirn::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class UpdateEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(root);
        fs::remove_all(updatesRoot);
        fs::create_directories(updatesRoot / "work");
        fs::create_directories(root / "apps");
        fs::copy(fs::path(MIRN_BUNDLES_DIR) / "Brackel电台.app", target,
                 fs::copy_options::recursive);
    }
    void TearDown() override {
        for (auto pid : runningFrom(target))
            stopChild(pid, 5s);
        fs::remove_all(root);
        fs::remove_all(updatesRoot);
    }

    // A release of the built bundle at `version`, its program replaced by `program` when given,
    // unpacked and staged beside the target as the updater would.
    void stageRelease(const std::string& version, const std::string& program = {}) {
        auto source = fs::path(MIRN_BUNDLES_DIR) / "Brackel电台.app";
        if (!program.empty()) {
            source = root / "source/Brackel电台.app";
            fs::create_directories(source.parent_path());
            fs::copy(fs::path(MIRN_BUNDLES_DIR) / "Brackel电台.app", source,
                     fs::copy_options::recursive);
            auto executable = source / "Contents/MacOS/MirnAudioHelper";
            fs::remove(executable);
            std::ofstream(executable) << program;
            fs::permissions(executable, fs::perms::owner_all);
        }
        ASSERT_TRUE(makeRelease(source, version, root / "release"));
        auto package = root / "release/brackel-radio-linux-x86_64.zip";
        auto bytes = updates::readSmallFile(package, 1 << 30);
        auto entries = updates::validateArchive(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        updates::unpackPackage(package, entries, root / "unpacked");
        fs::rename(root / "unpacked/Brackel电台.app", stage);
    }

    // Starts the installer from the work folder, as the application does, once `application`
    // runs; answers its process.
    pid_t startInstaller(pid_t application, const std::string& version) {
        updates::writeJsonAtomically(
            updatesRoot / "work/plan.json",
            Json{{"target", target.string()},
                 {"stage", stage.string()},
                 {"backup", (root / "apps/.radio-previous-E.app").string()},
                 {"version", version},
                 {"pid", application}});
        auto installer = updatesRoot / "work/installer";
        fs::copy_file(target / "Contents/MacOS/MirnAudioHelper", installer);
        pid_t child = fork();
        if (child == 0) {
            setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
            execl(installer.c_str(), installer.c_str(), "--radio-apply-update",
                  (updatesRoot / "work/plan.json").c_str(), nullptr);
            _exit(127);
        }
        return child;
    }

    // Processes whose program is the target's.
    std::vector<pid_t> runningFrom(const fs::path& bundle) const {
        std::vector<pid_t> found;
        std::error_code error;
        auto program = fs::weakly_canonical(bundle / "Contents/MacOS/MirnAudioHelper", error);
        for (const auto& entry : fs::directory_iterator("/proc", error)) {
            auto name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::error_code unreadable;
            auto exe = fs::read_symlink(entry.path() / "exe", unreadable);
            if (!unreadable && exe == program)
                found.push_back(std::stoi(name));
        }
        return found;
    }
    std::string versionAt(const fs::path& bundle) const {
        return json::string(Bundle::at(bundle).info(), "CFBundleShortVersionString").value_or("");
    }
    Json record() const {
        return json::parseBounded(updates::readSmallFile(updatesRoot / "last-update.json", 4096))
            .value_or(Json());
    }
    int waitFor(pid_t child) {
        int status = 0;
        eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 90s);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const fs::path root = fs::temp_directory_path() / "mirn-update-e2e";
    // The hermetic home's own data folder: the programs the installer starts keep its
    // environment, and Debian 12's libayatana-appindicator reads past the icon theme's search
    // path (one pointer beyond its end; AddressSanitizer stops the program) for some values of
    // XDG_DATA_HOME.
    const fs::path updatesRoot = userdirs::dataHome() / "BrackelMirn/Radio/Updates";
    const fs::path target = root / "apps/Brackel电台.app";
    const fs::path stage = root / "apps/.radio-update-E.app";
};

TEST_F(UpdateEndToEndTest, TheInstallerReplacesTheRunningApplicationAndStartsTheNewVersion) {
    stageRelease("9.0.0");
    HelperProcess application(target.string());
    ASSERT_TRUE(eventually([&] { return runningFrom(target).size() == 1; }, 10s));
    auto installer = startInstaller(application.pid(), "9.0.0");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(versionAt(target), "1.0.0") << "nothing moves while the application runs";
    application.stop();
    EXPECT_EQ(waitFor(installer), 0) << record().dump();
    EXPECT_EQ(versionAt(target), "9.0.0");
    EXPECT_EQ(record().value("installed", ""), "9.0.0");
    ASSERT_EQ(runningFrom(target).size(), 1u) << "the new version runs from the target";
    EXPECT_EQ(versionAt(root / "apps/.radio-previous-E.app"), "1.0.0");
    EXPECT_FALSE(fs::exists(updatesRoot / "work"));
}

TEST_F(UpdateEndToEndTest, ANewVersionThatDoesNotStartIsRolledBack) {
    stageRelease("9.0.0", "#!/bin/sh\nexit 3\n");
    HelperProcess application(target.string());
    ASSERT_TRUE(eventually([&] { return runningFrom(target).size() == 1; }, 10s));
    auto installer = startInstaller(application.pid(), "9.0.0");
    application.stop();
    EXPECT_EQ(waitFor(installer), 1);
    EXPECT_EQ(versionAt(target), "1.0.0");
    EXPECT_EQ(record(), (Json{{"error", "更新文件处理失败"}}));
    EXPECT_TRUE(eventually([&] { return runningFrom(target).size() == 1; }, 10s))
        << "the old version runs again";
}

} // namespace
} // namespace mirn::testing
