// ./dev bench update: SHA-256 of a 100 MB update package beside sha256sum in the same run, and
// the CPU an update's checks take end to end on it (digest, signature, directory, unpacking and
// the bundle seal).
#include "platform/Json.h"
#include "unit/UpdateKeys.h"
#include "updates/UpdateArchive.h"
#include "updates/UpdateBundle.h"
#include "updates/UpdateFiles.h"
#include "updates/UpdateManifest.h"
#include "updates/UpdateUnpack.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <sys/resource.h>

namespace fs = std::filesystem;
using namespace mirn;

namespace {

// Every file the bench makes lives under this folder; main() empties it before the run and removes
// it after a successful one, while a failure leaves it in place.
const fs::path root = fs::temp_directory_path() / "mirn-update-bench";

// Steady-clock time, so it counts waiting as well as work, including the time the sha256sum child
// process takes to run.
double wallSeconds(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// User plus system CPU time of this process alone (RUSAGE_SELF), so the CPU of a child such as
// sha256sum is not counted; seconds and microseconds are summed apart and then joined.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A bundle holding one incompressible 96 MiB file, released by the release tool.
void releaseALargeBundle() {
    auto bundle = root / "source/Brackel电台.app";
    testing::writeBundleInfo(bundle, updates::bundleIdentifier, "1.0.0");
    fs::create_directories(bundle / "Contents/MacOS");
    fs::create_directories(bundle / "Contents/Resources");
    std::ofstream(bundle / "Contents/MacOS/MirnAudioHelper") << "#!/bin/sh\n";
    fs::permissions(bundle / "Contents/MacOS/MirnAudioHelper", fs::perms::owner_all);
    // The same key file main() later loads with readKey(), so the released bundle and the checks
    // agree on the key.
    fs::copy_file(MIRN_UPDATE_KEY_FILE, bundle / "Contents/Resources/update-public.der");
    // A fixed seed gives the same data on every run, and random 64-bit words do not compress, so
    // the package stays close to the bundle's full size.
    std::mt19937_64 random(7);
    // 1 << 17 words of 8 bytes is 1 MiB a block; 96 blocks make 96 MiB, about 100.7 MB.
    std::vector<std::uint64_t> block(1 << 17);
    std::ofstream data(bundle / "Contents/Resources/data.bin", std::ios::binary);
    for (int i = 0; i < 96; ++i) {
        for (auto& word : block)
            word = random();
        data.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
    }
    // Closing flushes the stream before the release tool reads the file.
    data.close();
    // Releases the bundle as version 2.0.0 into root/release; a failure throws, and main() reports
    // it and returns 1.
    if (!testing::makeRelease(bundle, "2.0.0", root / "release"))
        throw std::runtime_error("the release tool failed");
}

// Runs the checks in the order an update does: the manifest entry against the key, the package
// against the entry, unpacking the entries the check returned, then the unpacked bundle against
// version 2.0.0 and the key.
void checkAsAnUpdate(const fs::path& package, const Json& entry,
                     const std::vector<std::uint8_t>& key) {
    updates::verify(entry, key);
    auto entries = updates::checkPackage(package, entry);
    // Clears the target so unpacking starts from an empty folder.
    fs::remove_all(root / "unpacked");
    updates::unpackPackage(package, entries, root / "unpacked");
    updates::validateBundle(root / "unpacked" / updates::bundleName, "2.0.0", key);
}

} // namespace

int main() {
    try {
        fs::remove_all(root);
        releaseALargeBundle();
        auto package = root / "release/brackel-radio-linux-x86_64.zip";
        auto size = double(fs::file_size(package)) / 1e6;
        std::string digest;
        // Both start high so the first run sets the minimum; the best of three runs keeps cache
        // and scheduling noise out of the figures.
        double ours = 1e9, theirs = 1e9;
        for (int run = 0; run < 3; ++run) {
            ours = std::min(ours, wallSeconds([&] { digest = updates::fileSha256(package); }));
            theirs = std::min(theirs, wallSeconds([&] {
                                  // The output is thrown away, since only the time counts; a
                                  // nonzero exit status throws.
                                  auto command = "sha256sum '" + package.string() + "' > /dev/null";
                                  if (std::system(command.c_str()) != 0)
                                      throw std::runtime_error("sha256sum failed");
                              }));
        }
        std::printf("package: %.1f MB\n", size);
        // The speed is theirs over ours, so above 1 means faster: 0.5 s against sha256sum's 0.4 s
        // gives 0.80x, just at the goal.
        std::printf("SHA-256: %.3f s (%.0f MB/s); sha256sum: %.3f s (%.0f MB/s); speed %.2fx of "
                    "sha256sum (goal at least 0.8x)\n",
                    ours, size / ours, theirs, size / theirs, theirs / ours);
        // The manifest is read with a size cap before parsing.
        auto manifest = json::parseBounded(
            updates::readSmallFile(root / "release/radio-updates.json", updates::largestManifest));
        auto entry = (*manifest)["platforms"][updates::platformKey];
        auto key = updates::readKey(MIRN_UPDATE_KEY_FILE);
        // CPU is measured around the whole check, while the wall time comes from the same call.
        auto before = cpuSeconds();
        auto wall = wallSeconds([&] { checkAsAnUpdate(package, entry, key); });
        std::printf("checks end to end (digest, signature, directory, unpacking, seal): %.3f s "
                    "CPU, %.3f s wall (goal well under 1 s of CPU)\n",
                    cpuSeconds() - before, wall);
        fs::remove_all(root);
        return 0;
    } catch (const std::exception& failure) {
        // Any step that throws ends the bench with its message and exit status 1.
        std::fprintf(stderr, "update bench: %s\n", failure.what());
        return 1;
    }
}
