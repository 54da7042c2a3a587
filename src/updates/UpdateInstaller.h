#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// The installer: run from a copy of the executable in an update's work folder, it waits for the
// application to end, puts the staged bundle in its place, starts it, and rolls back when
// anything fails.
namespace mirn::updates {

// The name prefixes of the bundles an update leaves beside the application.
inline constexpr const char* stagePrefix = ".radio-update-";
inline constexpr const char* backupPrefix = ".radio-previous-";
inline constexpr const char* failedPrefix = ".radio-failed-";
// The record of the last installation, in the updates root.
inline constexpr const char* resultRecordName = "last-update.json";

// Starts a bundle; throws UpdateError("更新文件处理失败") when it cannot be started.
using LaunchBundle = std::function<void(const std::filesystem::path& bundle)>;

// Starts `executable` with `arguments` as a new process of its own session, its standard streams
// on the null device; answers its process id. Throws UpdateError("更新文件处理失败") when it cannot
// be started.
pid_t startDetached(const std::filesystem::path& executable,
                    const std::vector<std::string>& arguments);

// Starts "<bundle>/Contents/MacOS/MirnAudioHelper" as a new process of its own session,
// detached from this one, with no standard streams of ours. A program that fails within its
// first 3 seconds (it ends with a failure status or a signal) did not start: UpdateError.
void launchBundle(const std::filesystem::path& bundle);

// Carries out the install plan at `planPath` (".../<updates root>/<work folder>/plan.json"):
// 0 when the new bundle is in place and started, 1 otherwise (the old bundle started again where
// the plan was sound). The result goes to "last-update.json" in the updates root.
std::int32_t apply(const std::string& planPath, const std::filesystem::path& updatesRoot,
                   const LaunchBundle& launch = launchBundle);

// Removes what interrupted or failed updates left: staged and set-aside bundles beside
// `application`, backups other than the one the result record names, and the work folders in
// the updates root. Does nothing while an installer is at work.
void removeStrayUpdates(const std::filesystem::path& application,
                        const std::filesystem::path& updatesRoot);

} // namespace mirn::updates
