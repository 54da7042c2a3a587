// Tray line benchmark, on a display and a session bus (run inside hermetic-run): what it costs to
// hand the tray a new lyric line, the way the status item does it now (the line as the item's
// label, drawn by the tray host) beside the way it did before (the slot drawn into a picture,
// written to a file and given to the item as its icon), and how often a line too long for the
// slot changes the label while it scrolls.
#include "app/StatusMenu.h"
#include "fakes/FakeMainQueue.h"
#include "lyrics/MenuLyricView.h"
#include "platform/glib/MainQueueGLib.h"
#include "platform/gtk/StatusItemAppIndicator.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/resource.h>

using namespace mirn;
namespace fs = std::filesystem;

namespace {
constexpr int lines = 300;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string lyricLine(int i) {
    return "第" + std::to_string(i) + "句 故事的小黄花";
}

// The earlier way: a picture of the slot per line, in a file the tray host reads by its path.
double pictureCost(const fs::path& folder, std::uintmax_t& bytes) {
    testing::FakeMainQueue queue;
    MenuLyricView view(queue, queue);
    AppIndicator* indicator = app_indicator_new("brackel.TrayBenchPicture", "hifispeaker",
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    double start = cpuSeconds();
    for (int i = 0; i < lines; ++i) {
        view.update(lyricLine(i));
        auto png = view.renderPng(2);
        auto file = folder / ("lyric-" + std::to_string(i % 2) + ".png");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
        bytes += png->size();
        app_indicator_set_icon_full(indicator, file.c_str(), lyricLine(i).c_str());
        app_indicator_set_title(indicator, lyricLine(i).c_str());
        queue.advance(std::chrono::milliseconds(2500));
    }
    double cost = cpuSeconds() - start;
    g_object_unref(indicator);
    return cost;
}

// The way now: the line as the item's label, through the status menu.
double labelCost(MainQueue& mainQueue, const fs::path& folder, int& filesAfter) {
    testing::FakeMainQueue clock;
    StatusMenu menu(clock, clock);
    menu.attach(std::make_unique<StatusItemAppIndicator>(mainQueue, "brackel.TrayBenchLabel",
                                                         folder),
                {});
    double start = cpuSeconds();
    for (int i = 0; i < lines; ++i) {
        menu.showLine(lyricLine(i), true);
        clock.advance(std::chrono::milliseconds(2500));
    }
    double cost = cpuSeconds() - start;
    filesAfter = int(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    return cost;
}

// A line twice as wide as the slot, scrolling for `seconds` on the real main loop.
void scrollingLine(MainQueue& mainQueue, double seconds) {
    StatusMenu menu(mainQueue, systemClock());
    std::string wide;
    for (int i = 0; i < 4; ++i)
        wide += "一句很长很长的歌词";
    int labels = 0;
    std::string last;
    menu.attach(std::make_unique<StatusItemAppIndicator>(mainQueue, "brackel.TrayBenchScroll",
                                                         fs::temp_directory_path()),
                {});
    menu.showLine(wide, true);
    double start = cpuSeconds();
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        g_main_context_iteration(nullptr, TRUE);
        if (menu.label() != last) {
            last = menu.label();
            ++labels;
        }
    }
    std::printf("  a line too long for the slot: %.1f label changes a second while it scrolls, "
                "%.2f %% of a core\n",
                labels / seconds, (cpuSeconds() - start) * 100 / seconds);
}
} // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv) || !g_getenv("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "tray bench: no display or session bus (run it inside hermetic-run)\n");
        return 1;
    }
    MainQueueGLib mainQueue;
    auto folder = fs::temp_directory_path() / "mirn-tray-bench";
    fs::remove_all(folder);
    fs::create_directories(folder / "pictures");
    fs::create_directories(folder / "label");
    std::uintmax_t bytes = 0;
    double before = pictureCost(folder / "pictures", bytes);
    int filesAfter = 0;
    double after = labelCost(mainQueue, folder / "label", filesAfter);
    std::printf("tray line, %d lyric lines handed to the tray item\n", lines);
    std::printf("  picture per line (before): %.0f us CPU a line, %d PNG files written "
                "(%ju bytes)\n",
                before * 1e6 / lines, lines, bytes);
    std::printf("  label (now):               %.0f us CPU a line, %d files written\n",
                after * 1e6 / lines, filesAfter);
    std::printf("  ratio: the label costs %.2f of the picture\n", before > 0 ? after / before : 0);
    scrollingLine(mainQueue, argc > 1 ? std::atof(argv[1]) : 6);
    fs::remove_all(folder);
    return 0;
}
