// Preparing an update on the worker thread: manifest, signature, version, package, checks,
// unpacking, staging beside the application and the install plan.
#include "desktop/updater/DesktopUpdater.h"
#include "platform/RandomId.h"
#include "updates/UpdateArchive.h"
#include "updates/UpdateBundle.h"
#include "updates/UpdateFiles.h"
#include "updates/UpdateInstaller.h"
#include "updates/UpdateManifest.h"
#include "updates/UpdateUnpack.h"

#include <algorithm>
#include <fstream>
#include <unistd.h>

namespace mirn {

namespace fs = std::filesystem;
using updates::UpdateError;

namespace {

// Downloaded files live only as long as the preparation.
class TemporaryFiles {
public:
    // Every kept file is removed, errors ignored, whether prepare returns or throws, because
    // prepare holds this as a local.
    ~TemporaryFiles() {
        std::error_code ignored;
        for (const auto& file : m_files)
            fs::remove(file, ignored);
    }
    // Answers the stored path so a fetch can be wrapped in the call.
    const fs::path& keep(fs::path file) { return m_files.emplace_back(std::move(file)); }

private:
    std::vector<fs::path> m_files;
};

bool writable(const fs::path& path) {
    return ::access(path.c_str(), W_OK) == 0;
}

void makeWorkFolder(const fs::path& work) {
    fs::create_directories(work.parent_path());
    fs::create_directory(work);
    // The work folder is open to its owner only.
    fs::permissions(work, fs::perms::owner_all);
}

} // namespace

void DesktopUpdater::prepare(const std::string& origin) {
    const auto& where = m_environment.locations;
    // The origin must equal one of the configured sites exactly.
    if (std::find(where.sites.begin(), where.sites.end(), origin) == where.sites.end())
        throw UpdateError("站点不可用");
    auto application = where.application;
    // The bundle and its parent must both be writable, because the staged copy and the backup are
    // created beside the bundle.
    if (application.extension() != ".app" || !writable(application.parent_path()) ||
        !writable(application))
        throw UpdateError("应用目录不可写，请先将应用移到你可写的目录");
    TemporaryFiles downloaded;
    auto manifestFile =
        downloaded.keep(fetch(origin + updates::manifestPath, updates::largestManifest, 0));
    auto entry =
        updates::platformEntry(updates::readSmallFile(manifestFile, updates::largestManifest));
    if (!where.publicKey)
        throw UpdateError("应用缺少受信任的更新公钥，请重新安装官方安装包");
    auto key = updates::readKey(*where.publicKey);
    updates::verify(entry, key);
    auto version = *json::string(entry, "version");
    if (!updates::newer(version, where.currentVersion))
        throw UpdateError("当前版本 " + where.currentVersion + "，服务器版本 " + version +
                          "，没有更高版本可安装");
    auto bytes = *json::integer(entry, "bytes");
    // The byte count from the verified entry serves as both the limit and the expected size for
    // progress.
    auto packageFile = downloaded.keep(fetch(origin + updates::packagePath, bytes, bytes));
    throwIfCancelled();
    report("verifying", "正在校验并准备更新…", 1);
    auto entries = updates::checkPackage(packageFile, entry);
    auto work = where.updatesRoot / randomId();
    {
        std::lock_guard lock(m_lock);
        // m_work is recorded before the folder exists, so cleanup can remove it if any step below
        // throws.
        m_work = work;
    }
    makeWorkFolder(work);
    updates::unpackPackage(packageFile, entries, work / "unpacked");
    auto unpacked = work / "unpacked" / updates::bundleName;
    updates::validateBundle(unpacked, version, key);
    throwIfCancelled();
    auto staged = stageBundle(unpacked);
    try {
        auto installer = work / "installer";
        fs::copy_file(where.executable, installer);
        fs::permissions(installer, fs::perms::owner_all);
        auto backup =
            application.parent_path() / (std::string(updates::backupPrefix) + randomId() + ".app");
        Json plan{{"target", application.string()},
                  {"stage", staged.string()},
                  {"backup", backup.string()},
                  {"version", version},
                  {"pid", static_cast<std::int64_t>(::getpid())}};
        if (!updates::writeJsonAtomically(work / "plan.json", plan))
            throw UpdateError("更新文件处理失败");
        throwIfCancelled();
    } catch (...) {
        std::lock_guard lock(m_lock);
        std::error_code ignored;
        fs::remove_all(std::exchange(m_staged, {}), ignored);
        throw;
    }
    std::weak_ptr<DesktopUpdater> weak = weak_from_this();
    // becomeReady is posted because m_plan and m_running belong to the main thread.
    m_environment.mainQueue.post([weak, plan = work / "plan.json"] {
        if (auto self = weak.lock())
            self->becomeReady(plan);
    });
}

fs::path DesktopUpdater::stageBundle(const fs::path& unpacked) {
    auto staged = m_environment.locations.application.parent_path() /
                  (std::string(updates::stagePrefix) + randomId() + ".app");
    {
        std::lock_guard lock(m_lock);
        // m_staged is recorded before copying, so a partial copy is also removed on failure.
        m_staged = staged;
    }
    fs::copy(unpacked, staged, fs::copy_options::recursive);
    return staged;
}

// Main thread, once the plan is written: the preparation is over (its thread only lets its
// downloaded files go), so the page's next command already meets a ready or idle updater.
void DesktopUpdater::becomeReady(const fs::path& plan) {
    m_running = false;
    // This catches a cancel that arrived after prepare's last check but before this ran.
    if (isCancelled()) {
        cleanup();
        report("error", "更新已取消，旧版未改变。", 0);
        return;
    }
    m_plan = plan;
    report("ready", "更新已就绪。安装会退出播放并重新启动。", 1);
}

} // namespace mirn
