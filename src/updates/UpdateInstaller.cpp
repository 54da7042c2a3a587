/*
 * Runs the installation a plan file describes, then cleans up. apply checks where the plan lies
 * and takes the lock. Installation::prepare then reads and checks the plan, validates the staged
 * bundle with the installed application's key, and waits for the running application to exit.
 * installAndLaunch swaps the stage into the target, launches it and records the result, rolling
 * back on any failure; failures are written to the result record. removeStrays runs after a
 * finished apply or from removeStrayUpdates, always under the same lock.
 */
#include "updates/UpdateInstaller.h"

#include "platform/Bundle.h"
#include "platform/Json.h"
#include "platform/RandomId.h"
#include "updates/UpdateBundle.h"
#include "updates/UpdateFiles.h"
#include "updates/UpdateManifest.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace mirn::updates {

namespace fs = std::filesystem;

namespace {

struct Plan {
    // readPlan makes all three paths absolute and normalized; pid is the process to wait for.
    fs::path target;
    fs::path stage;
    fs::path backup;
    std::string version;
    pid_t pid = 0;
};

fs::path standardized(const fs::path& path) {
    // Normalizing lets plan paths be compared with parent paths and with the backup the result
    // record names.
    return fs::absolute(path).lexically_normal();
}

bool startsWith(const fs::path& path, std::string_view prefix) {
    return path.filename().string().starts_with(prefix);
}

bool isApplicationBundle(const fs::path& path) {
    std::error_code error;
    // The error-code form keeps a missing path from throwing; only a folder whose bundle
    // identifier matches counts.
    return fs::is_directory(path, error) && Bundle::at(path).identifier() == bundleIdentifier;
}

Plan readPlan(const fs::path& file) {
    auto text = readSmallFile(file, json::maximumTextBytes);
    auto plan = json::parseBounded(text);
    if (!plan)
        throw UpdateError("安装计划无效");
    auto target = json::string(*plan, "target");
    auto stage = json::string(*plan, "stage");
    auto backup = json::string(*plan, "backup");
    auto version = json::string(*plan, "version");
    auto pid = json::integer(*plan, "pid");
    // A pid below 2 or above INT32_MAX is refused, so the cast below keeps its value.
    if (!target || !stage || !backup || !version || !pid || *pid < 2 || *pid > INT32_MAX)
        throw UpdateError("安装计划无效");
    return {standardized(*target), standardized(*stage), standardized(*backup), *version,
            static_cast<pid_t>(*pid)};
}

void checkTarget(const Plan& plan) {
    auto folder = plan.target.parent_path();
    // Stage and backup must sit in the target's folder under their prefixes, and the target must
    // already be this application.
    if (plan.target.extension() != ".app" || plan.stage.parent_path() != folder ||
        plan.backup.parent_path() != folder || !startsWith(plan.stage, stagePrefix) ||
        !startsWith(plan.backup, backupPrefix) || !isApplicationBundle(plan.target))
        throw UpdateError("安装目标无效");
}

// The key the installed application trusts.
std::vector<std::uint8_t> trustedKeyOf(const fs::path& application) {
    // The key comes from the installed application, not from the staged bundle being checked.
    auto key = Bundle::at(application).resource("update-public", "der");
    if (!key)
        throw UpdateError("应用缺少受信任的更新公钥，请重新安装官方安装包");
    return readKey(*key);
}

bool processExists(pid_t pid) {
    // EPERM means the process exists but cannot be signalled, so it still counts as running.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

void waitForExit(pid_t pid) {
    // 600 checks 100 ms apart give the application about a minute to quit.
    for (int attempt = 0; attempt < 600; ++attempt) {
        if (!processExists(pid))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw UpdateError("应用未退出，已取消更新");
}

fs::path besideWithPrefix(const fs::path& target, std::string_view prefix) {
    // For example, a target /A/x.app gives /A/<prefix><random id>.app.
    return target.parent_path() / (std::string(prefix) + randomId() + ".app");
}

// Puts the bundle at `incoming` in the place of `target`, the target ending at `aside`. Where the
// file system can swap two names at once there is never a moment without a bundle at `target`.
void replace(const fs::path& target, const fs::path& incoming, const fs::path& aside) {
    // After the swap the old bundle sits at `incoming`, and renaming it aside finishes the job. If
    // that rename fails, a second swap puts the old bundle back at the target.
    if (exchangePaths(incoming, target)) {
        std::error_code error;
        fs::rename(incoming, aside, error);
        if (error) {
            exchangePaths(incoming, target);
            throw fs::filesystem_error("rename", incoming, aside, error);
        }
        return;
    }
    // Without a swap, the target moves aside and then the new bundle moves in. If the second
    // rename fails, the first is undone, and a failed undo is the error reported.
    fs::rename(target, aside);
    std::error_code error;
    fs::rename(incoming, target, error);
    if (!error)
        return;
    std::error_code restored;
    fs::rename(aside, target, restored);
    if (restored)
        throw fs::filesystem_error("rename", aside, target, restored);
    throw fs::filesystem_error("rename", incoming, target, error);
}

void rollBack(const Plan& plan) {
    std::error_code error;
    // No backup means the target was never replaced, so there is nothing to undo.
    if (!fs::exists(plan.backup, error))
        return;
    try {
        // An existing target, the new bundle, is swapped for the backup and set aside under the
        // failed prefix. Errors are swallowed because this already runs inside a failure.
        if (fs::exists(plan.target, error))
            replace(plan.target, plan.backup, besideWithPrefix(plan.target, failedPrefix));
        else
            fs::rename(plan.backup, plan.target);
    } catch (const std::exception&) {
    }
}

std::string describe(const std::exception& failure) {
    // A file system error reports its error code's message instead of what().
    if (auto* fileError = dynamic_cast<const fs::filesystem_error*>(&failure))
        return fileError->code().message();
    return failure.what();
}

// The installer's lock in the updates root: held while one works, so that nothing cleans up
// under it. Released when the descriptor closes (or the process dies).
class InstallerLock {
public:
    InstallerLock(const fs::path& updatesRoot, bool wait) {
        // O_NOFOLLOW refuses a link at the lock path, and O_CLOEXEC keeps the descriptor out of
        // launched children.
        m_fd = ::open((updatesRoot / ".installer.lock").c_str(),
                      O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        // Without `wait`, LOCK_NB makes a held lock fail at once. A failed open and a failed lock
        // both leave m_fd at -1, so held() answers false.
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~InstallerLock() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    InstallerLock(const InstallerLock&) = delete;
    InstallerLock& operator=(const InstallerLock&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Removes staged and set-aside bundles beside `application`, backups other than the one the
// result record names (so an installation keeps only its own), and the work folders.
void removeStrays(const fs::path& application, const fs::path& updatesRoot) {
    std::optional<fs::path> kept;
    try {
        // Any failure reading the record leaves `kept` empty, so every older backup becomes
        // removable.
        auto record = json::parseBounded(readSmallFile(updatesRoot / resultRecordName, 65536));
        if (auto named = record ? json::string(*record, "backup") : std::nullopt)
            kept = standardized(*named);
    } catch (const std::exception&) {
    }
    std::error_code error;
    auto folder = standardized(application).parent_path();
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        auto path = entry.path();
        if (path.extension() != ".app")
            continue;
        bool leftOver = startsWith(path, stagePrefix) || startsWith(path, failedPrefix);
        // Only backups that are this application's bundles are removed, and the one the record
        // names is kept.
        bool olderBackup =
            startsWith(path, backupPrefix) && path != kept && isApplicationBundle(path);
        if (leftOver || olderBackup)
            fs::remove_all(path, error);
    }
    // Every folder in the updates root that is not a link is a work folder and is removed.
    for (const auto& entry : fs::directory_iterator(updatesRoot, error))
        if (entry.is_directory(error) && !entry.is_symlink(error))
            fs::remove_all(entry.path(), error);
}

struct Installation {
    fs::path planFile;
    fs::path updatesRoot;
    const LaunchBundle& launch;
    Plan plan;
    // Set once the stage passes validateBundle; from then on, a failure relaunches whatever bundle
    // is at the target.
    bool validated = false;

    std::int32_t failed(const std::string& description) {
        // Replaces any earlier result record with the error text.
        writeJsonAtomically(updatesRoot / resultRecordName, Json{{"error", description}});
        if (validated) {
            try {
                launch(plan.target);
            } catch (const std::exception&) {
            }
        }
        return 1;
    }

    void prepare() {
        plan = readPlan(planFile);
        checkTarget(plan);
        validateBundle(plan.stage, plan.version, trustedKeyOf(plan.target));
        validated = true;
        // Validation runs while the old application is still running, and only then does the
        // installer wait for it to quit.
        waitForExit(plan.pid);
    }

    void installAndLaunch() {
        // The old bundle ends at plan.backup, which the result record written below names.
        replace(plan.target, plan.stage, plan.backup);
        try {
            launch(plan.target);
            // The older backup goes with the clean-up that follows, once this record names
            // the new one.
            if (!writeJsonAtomically(
                    updatesRoot / resultRecordName,
                    Json{{"installed", plan.version}, {"backup", plan.backup.string()}}))
                throw UpdateError("更新文件处理失败");
        } catch (...) {
            // Any failure after the swap, including one from the launch or the record write, puts
            // the old bundle back before rethrowing to apply.
            rollBack(plan);
            throw;
        }
    }
};

} // namespace

pid_t startDetached(const fs::path& executable, const std::vector<std::string>& arguments) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input, output and error go to /dev/null, so the child keeps none of the
    // installer's.
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A new session detaches the child from the installer, and the empty signal mask replaces any
    // blocked signals it would inherit.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // argv[0] is the executable's path, followed by `arguments` and a null terminator.
    std::vector<std::string> all{executable.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    int failure =
        posix_spawn(&child, executable.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failure != 0)
        throw UpdateError("更新文件处理失败");
    return child;
}

void launchBundle(const fs::path& bundle) {
    auto child = startDetached(bundle / "Contents/MacOS/MirnAudioHelper", {});
    // A program that cannot run ends at once: watch it for a moment. One that hands over to an
    // instance already running ends well, and one still running after that has started.
    for (int check = 0; check < 30; ++check) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                return;
            throw UpdateError("更新文件处理失败");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::int32_t apply(const std::string& planPath, const fs::path& updatesRoot,
                   const LaunchBundle& launch) {
    auto planFile = standardized(planPath);
    auto root = standardized(updatesRoot);
    // The plan must be plan.json in a folder directly under the updates root; otherwise 1 is
    // returned without taking the lock or writing a result.
    if (planFile.filename() != "plan.json" || planFile.parent_path().parent_path() != root)
        return 1;
    // Blocks until no other installer or clean-up holds the lock.
    InstallerLock lock(root, true);
    Installation installation{planFile, root, launch, {}};
    try {
        installation.prepare();
        installation.installAndLaunch();
    } catch (const std::exception& failure) {
        return installation.failed(describe(failure));
    }
    // The work folder (the plan's, with this installer in it) goes with the clean-up.
    removeStrays(installation.plan.target, root);
    return 0;
}

void removeStrayUpdates(const fs::path& application, const fs::path& updatesRoot) {
    std::error_code error;
    if (!fs::is_directory(updatesRoot, error))
        return;
    // Does not wait: while an installer holds the lock, the clean-up is skipped.
    InstallerLock lock(updatesRoot, false);
    if (lock.held())
        removeStrays(application, updatesRoot);
}

} // namespace mirn::updates
