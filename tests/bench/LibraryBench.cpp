// Library benchmark, on a display (run inside hermetic-run): scanning a folder of 50 000 tracks
// beside `find` over the same folder, and a 200 MB file read by a page through the whole bridge
// (the web view's message, the read queue, base64, the reply and the page's decoding).
#include "BuildSettings.h"
#include "desktop/files/DesktopLocalFiles.h"
#include "desktop/files/DesktopMusicLibrary.h"
#include "desktop/web/DesktopWeb.h"
#include "desktop/webkit/WebWindowGtk.h"
#include "fakes/MemoryDefaults.h"
#include "fakes/RecordingShellClient.h"
#include "platform/glib/MainQueueGLib.h"
#include "support/EncodedSilence.h"
#include "support/RunLoop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtk/gtk.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <vector>

using namespace mirn;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using SteadyClock = std::chrono::steady_clock;

double seconds(SteadyClock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Runs `work` the given number of times, sorts the wall times and answers the one at index `runs /
// 2`, so for 5 runs it is the third smallest; `runs` must be at least 1.
template <typename Work> double medianSeconds(int runs, Work work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = SteadyClock::now();
        work();
        times.push_back(seconds(SteadyClock::now() - start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The tracks a page shows at a time, whose tags the page asks for.
constexpr int pageRows = 200;

// 50 000 tracks; those of the first page are real MP3s with ID3v2 tags, the rest one byte each.
void makeLibrary(const fs::path& folder) {
    // Tracks are laid out as 50 artists of 10 albums of 100 tracks, so i = 12345 gives
    // artist-12/album-3/track-12345.mp3.
    for (int i = 0; i < 50000; ++i) {
        auto file = folder / ("artist-" + std::to_string(i / 1000)) /
                    ("album-" + std::to_string(i / 100 % 10)) /
                    ("track-" + std::to_string(i) + ".mp3");
        // Each album folder begins at a multiple of 100, so its directories are created once,
        // before the first file that goes in it.
        if (i % 100 == 0)
            fs::create_directories(file.parent_path());
        // Only the first `pageRows` tracks (0 to 199) get real audio and tags; every other file is
        // a single "x" byte.
        if (i >= pageRows) {
            std::ofstream(file) << "x";
            continue;
        }
        mirn::testing::writeSilentMp3(file, 1);
        TagLib::MPEG::File mp3(file.c_str());
        // Passing true creates the ID3v2 tag when the freshly written file has none; the tags
        // written here are the ones that `tags()` later counts by "title".
        auto* tag = mp3.ID3v2Tag(true);
        tag->setTitle("Track " + TagLib::String::number(i));
        tag->setArtist("Artist " + TagLib::String::number(i / 1000));
        tag->setAlbum("Album " + TagLib::String::number(i / 100 % 10));
        mp3.save();
    }
}

void benchScan(const fs::path& folder) {
    DesktopMusicLibrary::Folder library{"bench", folder.filename().string(), folder.string()};
    std::size_t tracks = 0;
    // Times `find` over the folder, with its output thrown away, as the median of 5 runs; a
    // non-zero exit prints a message, but that run's time is still counted.
    auto timeFind = [&](const std::string& arguments) {
        auto command = "find '" + folder.string() + "' " + arguments + " > /dev/null";
        return medianSeconds(5, [&] {
            if (std::system(command.c_str()) != 0)
                std::fprintf(stderr, "library bench: find failed\n");
        });
    };
    double find = timeFind("-type f");
    double findWithFacts = timeFind("-type f -printf '%s %T@ %P\\n'");
    // `tracks` keeps the count from the last of the five scans, and it is used only for the
    // printout.
    double scan = medianSeconds(5, [&] { tracks = DesktopMusicLibrary::scan(library).size(); });
    // As the page lists a folder: the scan, then the tags of the first page's rows.
    std::size_t tagged = 0;
    // The scan results are sorted by ref and the first `pageRows` refs are sent to `tags()`;
    // `tagged` counts the rows that came back with a title.
    double scanWithTags = medianSeconds(5, [&] {
        auto found = DesktopMusicLibrary::scan(library);
        std::sort(found.begin(), found.end(),
                  [](const auto& a, const auto& b) { return a.ref < b.ref; });
        std::vector<std::string> refs;
        for (std::size_t i = 0; i < found.size() && refs.size() < pageRows; ++i)
            refs.push_back(found[i].ref);
        auto tags = DesktopMusicLibrary::tags(library, refs);
        tagged = std::count_if(tags.begin(), tags.end(),
                               [](const Json& row) { return row.contains("title"); });
    });
    // A ratio above 1.5 means the scan takes more than one and a half times as long as a plain
    // `find -type f`.
    std::printf("scan: %zu tracks in %.1f ms; find over the same folder %.1f ms; ratio %.2f "
                "(goal: at most 1.5)\n",
                tracks, scan * 1000, find * 1000, scan / find);
    std::printf("  the scan with the first page's tags (%zu of %d rows tagged): %.1f ms, %.2f of "
                "the scan without them\n",
                tagged, pageRows, scanWithTags * 1000, scanWithTags / scan);
    std::printf("  find printing each file's size and time (as the scan reads them): %.1f ms\n",
                findWithFacts * 1000);
}

// The page keeps four 262144-byte reads in flight, asks for the next read as each one resolves,
// and adds up the decoded lengths; 200 000 000 bytes take 763 reads, and the last one is partial.
// It sends 'local-audio-ready' once it has loaded.
constexpr const char* readerPage = R"(<html><body><script>
// As a player reads: a few chunks asked for ahead, each decoded as it arrives.
window.readAll = async (id, size) => {
  const decode = (text) => {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  };
  const ask = (offset) => window.MirnDesktop.file({id, offset});
  const ahead = [];
  let next = 0, total = 0;
  while (ahead.length < 4 && next < size) { ahead.push(ask(next)); next += 262144; }
  while (ahead.length) {
    const text = await ahead.shift();
    if (next < size) { ahead.push(ask(next)); next += 262144; }
    total += decode(text).length;
  }
  return total;
};
window.MirnDesktop.send('local-audio-ready');
</script></body></html>)";

int benchBridge(const fs::path& file) {
    MainQueueGLib queue;
    testing::MemoryDefaults defaults;
    auto client = std::make_shared<testing::RecordingShellClient>();
    auto files = std::make_shared<DesktopLocalFiles>(queue);
    fs::path home = fs::temp_directory_path() / "mirn-library-bench-web";
    DesktopFeatures features;
    // The only feature the bench gives the shell is local file reads, and these are passed
    // straight to `DesktopLocalFiles::read`.
    features.localFilesRead = [files](const Json& body, BridgeReply reply) {
        files->read(body, std::move(reply));
    };
    // Set by the window factory when the shell makes its window; it stays null until then, and
    // `callAsync` below needs it.
    WebWindowGtk* window = nullptr;
    DesktopWeb shell(
        {queue, systemClock(), defaults, [](const std::string&) {}, [](const Alert&) { return 0; },
         [](const std::string& name, const std::string& extension,
            const std::string& folder) -> std::optional<fs::path> {
             // Resources are looked up in the desktop bundle's Resources folder, and a missing
             // file answers `nullopt`.
             auto found = fs::path(MIRN_BUNDLES_DIR) / "Brackel电台.app/Contents/Resources" /
                          folder / (name + "." + extension);
             return fs::exists(found) ? std::optional(found) : std::nullopt;
         }},
        client,
        [&](WebWindowDelegate& delegate, const WebWindowSetup& setup) {
            auto made = std::make_unique<WebWindowGtk>(
                delegate, setup,
                WebWindowEnvironment{queue, home / "data", home / "cache",
                                     fs::path(MIRN_BUNDLES_DIR) /
                                         "Brackel电台.app/Contents/Frameworks/WebExtensions"});
            window = made.get();
            return made;
        },
        std::move(features));
    shell.loadClientDocument(readerPage, std::string(build::standardSiteOrigin) + "/netease.html");
    // Waits for the shell to be resident and to have the page's 'local-audio-ready' notice before
    // the bridge is timed.
    if (!testing::runLoopUntil([&] { return shell.resident() && shell.localAudioReady(); }, 20s)) {
        std::fprintf(stderr, "library bench: the page did not load\n");
        return 1;
    }
    // `accept` registers the file and answers its descriptor; the page reads the file through that
    // descriptor's id and size.
    auto descriptor = files->accept({file})[0];
    std::optional<ScriptOutcome> outcome;
    auto start = SteadyClock::now();
    window->callAsync("return await window.readAll(id, size)",
                      {{"id", descriptor["id"]}, {"size", descriptor["size"]}},
                      [&](ScriptOutcome done) { outcome = std::move(done); });
    // Allows up to 300 s for all 200 MB to pass through the page.
    testing::runLoopUntil([&] { return outcome.has_value(); }, 300s);
    double took = seconds(SteadyClock::now() - start);
    // The read counts only if the script did not fail and the total it decoded equals the file's
    // size in bytes.
    if (!outcome || outcome->failed || outcome->value != descriptor["size"]) {
        std::fprintf(stderr, "library bench: the page's read failed\n");
        return 1;
    }
    // Megabytes are decimal, so the 200 000 000-byte file counts as 200 MB.
    double megabytes = descriptor["size"].get<double>() / 1e6;
    std::printf("bridge reads: %.0f MB in %.2f s through the page: %.0f MB/s (goal: at least "
                "100)\n",
                megabytes, took, megabytes / took);
    // Calls `chunk` directly for the same 763 offsets the page asks for, with no web view or queue
    // involved, and takes the median of 3 passes.
    double native = medianSeconds(3, [&] {
        for (std::uint64_t offset = 0; offset < 200'000'000; offset += 262144)
            DesktopLocalFiles::chunk(file, offset, 200'000'000);
    });
    std::printf("native chunks alone (open, read, base64): %.0f MB/s\n", megabytes / native);
    shell.shutdown();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The bridge half needs a GTK display, so without one the bench exits before building the
    // library.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "library bench: no display (run it inside hermetic-run)\n");
        return 1;
    }
    fs::path work = fs::temp_directory_path() / "mirn-library-bench";
    // Clears any files left by an earlier run, so the library holds exactly the 50 000 generated
    // tracks.
    fs::remove_all(work);
    fs::create_directories(work / "Music");
    makeLibrary(work / "Music");
    benchScan(work / "Music");
    // The file holds 200 000 000 copies of one letter; only its size matters to the reads.
    std::ofstream(work / "large.flac", std::ios::binary) << std::string(200'000'000, 'a');
    int status = benchBridge(work / "large.flac");
    // The work folder is removed whatever the bridge reported, and the bridge's status becomes the
    // exit code.
    fs::remove_all(work);
    return status;
}
