// The update self-test: a package and manifest made by the release tooling, checked as an update
// would be, then installed twice over a copy in a private folder, once rolled back.
#include "platform/Bundle.h"
#include "platform/Json.h"
#include "platform/RandomId.h"
#include "platform/UserDirectories.h"
#include "selftests/SelfTests.h"
#include "updates/UpdateArchive.h"
#include "updates/UpdateBundle.h"
#include "updates/UpdateFiles.h"
#include "updates/UpdateInstaller.h"
#include "updates/UpdateManifest.h"
#include "updates/UpdateUnpack.h"

#include <climits>
#include <fstream>
#include <unistd.h>

namespace mirn::selftest {

namespace fs = std::filesystem;

namespace {

// What checkPackage hands on: the manifest entry for this platform, the bundled public key it was
// verified with, and the archive entries checked against that entry; extract needs both the key
// and the entries.
struct Checked {
    Json entry;
    std::vector<std::uint8_t> key;
    std::vector<updates::ArchiveEntry> entries;
};

// Reads the manifest capped at 1 MiB and requires both platforms and this platform's key to be
// objects, otherwise throws UpdateError; then verifies the entry with the bundled update-public
// der key before checking the archive against it.
Checked checkPackage(const fs::path& archive, const fs::path& manifestFile) {
    auto manifest = json::parseBounded(updates::readSmallFile(manifestFile, 1 << 20));
    if (!manifest || !manifest->is_object() || !(*manifest)["platforms"].is_object() ||
        !(*manifest)["platforms"][updates::platformKey].is_object())
        throw updates::UpdateError("更新清单无效");
    auto entry = (*manifest)["platforms"][updates::platformKey];
    auto keyFile = Bundle::main().resource("update-public", "der");
    if (!keyFile)
        throw updates::UpdateError("应用缺少受信任的更新公钥，请重新安装官方安装包");
    auto key = updates::readKey(*keyFile);
    updates::verify(entry, key);
    auto entries = updates::checkPackage(archive, entry);
    return {entry, key, entries};
}

// The entry is taken by value, so the forged sha256 of 64 zero digits never reaches the caller's
// copy; answers true only if verify still accepts the altered entry.
bool tamperedAccepted(Json entry, const std::vector<std::uint8_t>& key) {
    entry["sha256"] = std::string(64, '0');
    try {
        updates::verify(entry, key);
        return true;
    } catch (const updates::UpdateError&) {
        return false;
    }
}

fs::path extract(const fs::path& archive, const Checked& checked, const fs::path& folder,
                 const std::string& version) {
    updates::unpackPackage(archive, checked.entries, folder);
    auto bundle = folder / updates::bundleName;
    updates::validateBundle(bundle, version, checked.key);
    return bundle;
}

// The bundle's main executable must be a regular file that the current process may execute.
bool executable(const fs::path& bundle) {
    auto file = bundle / "Contents/MacOS/MirnAudioHelper";
    return fs::is_regular_file(file) && ::access(file.c_str(), X_OK) == 0;
}

// One install over a copy of `bundle` marked "old"; true when the target afterwards holds the
// mark exactly when `rolledBack`.
bool installRound(const fs::path& bundle, const fs::path& folder, const std::string& version,
                  bool launchWorks) {
    auto updatesRoot = folder / "Updates";
    auto target = folder / "test.app";
    fs::create_directories(updatesRoot / "round");
    // Target and stage start as copies of the same bundle and only the target gets old-mark, so
    // the mark afterwards shows whether the old copy is in place.
    fs::copy(bundle, target, fs::copy_options::recursive);
    fs::copy(bundle, folder / ".radio-update-test.app", fs::copy_options::recursive);
    std::ofstream(target / "old-mark") << "old";
    Json plan{{"target", target.string()},
              {"stage", (folder / ".radio-update-test.app").string()},
              {"backup", (folder / ".radio-previous-test.app").string()},
              {"version", version},
              {"pid", std::int64_t(INT_MAX)}};
    updates::writeJsonAtomically(updatesRoot / "round/plan.json", plan);
    // The callback stands in for launching the installed app; when it throws, the check expects
    // status 1 with the marked old copy back, and otherwise status 0 without the mark.
    auto status = updates::apply((updatesRoot / "round/plan.json").string(), updatesRoot,
                                 [launchWorks](const fs::path&) {
                                     if (!launchWorks)
                                         throw updates::UpdateError("fixture launch failure");
                                 });
    bool marked = fs::exists(target / "old-mark");
    return launchWorks ? status == 0 && !marked : status == 1 && marked;
}

// Errors from reading, verifying and extracting are caught together and reported with their
// message; the version read from the verified entry is used for bundle validation and both install
// rounds.
int run(const fs::path& archive, const fs::path& manifest, const fs::path& folder) {
    Checked checked;
    fs::path bundle;
    std::string version;
    try {
        checked = checkPackage(archive, manifest);
        if (tamperedAccepted(checked.entry, checked.key))
            return fail("tampered signature accepted");
        version = *json::string(checked.entry, "version");
        bundle = extract(archive, checked, folder / "unpacked", version);
    } catch (const std::exception& failure) {
        return fail(std::string("update package: ") + failure.what());
    }
    if (!executable(bundle))
        return fail("executable permission");
    // Versions compare by dotted number: 2.10.0 must be newer than 2.9.9, and a version equal to
    // another is not newer.
    if (!updates::newer("2.10.0", "2.9.9") || updates::newer("2.1.7", "2.1.7"))
        return fail("version ordering");
    try {
        // Each round gets its own subfolder, one where the launch succeeds and one where it fails.
        if (!installRound(bundle, folder / "one", version, true) ||
            !installRound(bundle, folder / "two", version, false))
            return fail("isolated replacement/rollback");
    } catch (const std::exception&) {
        return fail("isolated replacement/rollback");
    }
    return pass("native update signature/tamper rejection/UTF-8 ZIP/extraction/executable "
                "permissions/bundle codesign/isolated replacement and rollback; no running app "
                "replaced");
}

} // namespace

// Everything runs under a randomly named folder in the temporary directory, removed afterwards
// with errors ignored, whatever run answered.
int updates(const fs::path& archive, const fs::path& manifest) {
    auto folder = userdirs::temporary() / ("radio-updater-test-" + randomId());
    int status = run(archive, manifest, folder);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return status;
}

} // namespace mirn::selftest
