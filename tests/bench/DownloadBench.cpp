// Download benchmark, inside hermetic-run: a large body from the site double on loopback through
// the downloads path (the job queue, the file task on the real HTTP session, the partial file
// and its move into place) beside the curl command fetching the same URL, runs interleaved; and
// the private memory the downloads path holds while it runs, for two body sizes.
#include "BuildSettings.h"
#include "desktop/downloads/DesktopDownloads.h"
#include "fakes/FakeWebWindow.h"
#include "platform/curl/HttpSessionCurl.h"
#include "platform/glib/MainQueueGLib.h"
#include "support/RunLoop.h"
#include "support/SiteDoubleProcess.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

using namespace mirn;
using namespace mirn::testing;
using SteadyClock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// The site double's origin. The downloads environment's origin callback returns it, and the curl
// URL is built from it.
const std::string site = build::standardSiteOrigin;

// Private memory of this process (Private_Clean + Private_Dirty), in kB.
long privateKilobytes() {
    // smaps_rollup lines read "Key: value kB". Only the two private keys have their number read.
    // ignore then skips the rest of every line, whether that is the unit or an unread value. A
    // file that cannot be opened yields 0.
    std::ifstream rollup("/proc/self/smaps_rollup");
    long total = 0;
    for (std::string key; rollup >> key;) {
        long value = 0;
        if (key == "Private_Clean:" || key == "Private_Dirty:") {
            rollup >> value;
            total += value;
        }
        rollup.ignore(1 << 20, '\n');
    }
    return total;
}

struct Run {
    double seconds = 0;
    long peakPrivateKilobytes = 0;
};

// One batch song through the downloads path; with `sampled`, the peak private memory sampled
// while it runs (reading it takes time of its own, so timed runs leave it out).
Run throughDownloads(MainQueueGLib& queue, const fs::path& folder, const std::string& id,
                     bool sampled) {
    IdleWindowDelegate delegate;
    FakeWebWindow window(delegate, {});
    // A fresh DesktopDownloads for each run, with the shared queue, the system clock, the site
    // origin, sessions built as HttpSessionCurl on the same queue, and `folder` as the target.
    auto downloads = std::make_shared<DesktopDownloads>(
        window, DownloadsEnvironment{queue, systemClock(), [] { return site; },
                                     [&queue](HttpSessionConfiguration configuration) {
                                         return std::make_unique<HttpSessionCurl>(
                                             queue, std::move(configuration));
                                     },
                                     [&folder] { return folder; }});
    Run run;
    // Every 50 ms, this keeps the largest private-memory sample seen so far; timed runs pass
    // sampled=false and get no timer.
    auto sampler = sampled ? queue.startTimer(std::chrono::milliseconds(50), true,
                                              [&run] {
                                                  run.peakPrivateKilobytes = std::max(
                                                      run.peakPrivateKilobytes, privateKilobytes());
                                              })
                           : nullptr;
    auto start = SteadyClock::now();
    downloads->receive({{"action", "download"},
                        {"kind", "song"},
                        {"id", id},
                        {"level", "standard"},
                        {"batch", true}});
    // The run waits up to five minutes for the first job to end either way. The measured time runs
    // from receive to that point.
    runLoopUntil(
        [&] {
            return downloads->jobs().front()->state == "completed" ||
                   downloads->jobs().front()->state == "failed";
        },
        std::chrono::minutes(5));
    run.seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    if (downloads->jobs().front()->state != "completed")
        std::fprintf(stderr, "download failed: %s\n", downloads->jobs().front()->error.c_str());
    // The downloads are stopped before returning, so that the next run starts with a new instance
    // on the same queue.
    downloads->stop();
    return run;
}

double throughCurl(const std::string& url, const fs::path& file) {
    // -f makes curl exit non-zero on an HTTP error status. The timing includes starting the shell
    // that std::system runs.
    std::string command = "curl -sf -o '" + file.string() + "' '" + url + "'";
    auto start = SteadyClock::now();
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "curl failed\n");
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // For an even count this takes the upper of the two middle values: four values give index 2.
    // runs is at least 1, so values is never empty here.
    return values[values.size() / 2];
}

void serve(SiteDoubleProcess& double_, const std::string& id, std::size_t bytes) {
    // The double answers the song's download path with a streamed body of `bytes` bytes, sent as
    // audio/wav named "<id>.wav".
    double_.script({{"path", "/api/drive/netease/song/" + id + "/download"},
                    {"headers",
                     {{"Content-Type", "audio/wav"},
                      {"Content-Disposition", "attachment; filename*=UTF-8''" + id + ".wav"}}},
                    {"bodyBytes", bytes},
                    {"stream", true}});
}

} // namespace

int main(int argc, char** argv) {
    // A missing argument gives 7 runs. Text that atoi cannot read gives 0, which max raises to 1.
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    constexpr std::size_t large = 200u << 20, small = 50u << 20;
    SiteDoubleProcess double_;
    MainQueueGLib queue;
    auto folder = fs::temp_directory_path() / "mirn-download-bench";
    fs::remove_all(folder);
    fs::create_directories(folder);
    serve(double_, "1", large);
    serve(double_, "2", small);
    std::string url = site + "/api/drive/netease/song/1/download?level=standard";

    // This baseline is taken before any download, and both peaks are reported relative to it.
    long before = privateKilobytes();
    std::vector<double> ours, theirs;
    // Each iteration runs ours first and then curl, both on the 200 MB body. The "Tavrin" folder
    // and curl.out are removed after each so the next run starts from an empty folder.
    for (int i = 0; i < runs; ++i) {
        ours.push_back(throughDownloads(queue, folder, "1", false).seconds);
        fs::remove_all(folder / "Tavrin");
        theirs.push_back(throughCurl(url, folder / "curl.out"));
        fs::remove(folder / "curl.out");
    }
    // The sampled runs come after the timed ones, so the time spent sampling never enters the
    // medians.
    auto largeRun = throughDownloads(queue, folder, "1", true);
    fs::remove_all(folder / "Tavrin");
    auto smallRun = throughDownloads(queue, folder, "2", true);
    fs::remove_all(folder);

    double megabytes = static_cast<double>(large) / (1 << 20);
    double oursMedian = median(ours), theirsMedian = median(theirs);
    std::printf("download, %.0f MB from the site double on loopback, %d interleaved runs\n",
                megabytes, runs);
    std::printf("  downloads path   median %.2f s (%.0f MB/s)\n", oursMedian,
                megabytes / oursMedian);
    std::printf("  curl             median %.2f s (%.0f MB/s)\n", theirsMedian,
                megabytes / theirsMedian);
    // Curl's median over ours: for example, curl 2.0 s and ours 2.1 s give 0.95.
    std::printf("  throughput       %.2f of curl (goal: at least 0.95)\n",
                theirsMedian / oursMedian);
    std::printf("  private memory   +%ld kB peak for 50 MB, +%ld kB peak for 200 MB over %ld kB "
                "at start (goal: no growth with the body)\n",
                smallRun.peakPrivateKilobytes - before, largeRun.peakPrivateKilobytes - before,
                before);
    return 0;
}
