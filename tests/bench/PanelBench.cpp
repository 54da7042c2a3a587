// Floating panel benchmark, on a display (run inside hermetic-run): the process's CPU while the
// panel shows a long line that scrolls, and how many of the 30-per-second updates repaint.
#include "fakes/MemoryDefaults.h"
#include "lyrics/DesktopLyricsController.h"
#include "platform/glib/MainQueueGLib.h"
#include "platform/gtk/LyricPanelGtk.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gtk/gtk.h>
#include <sys/resource.h>

using namespace mirn;

namespace {
// Adds the process's user and system CPU time, with the microsecond fields divided by 10^6, so the
// figure includes every thread of the process.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// After-paint handler: the user data is the `int` counter to increment once per painted frame.
void countPaint(GdkFrameClock*, gpointer counter) {
    ++*static_cast<int*>(counter);
}
} // namespace

int main(int argc, char** argv) {
    // The first argument is the length of each measured phase in seconds, read with `atof`; the
    // default is 10.
    double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "panel bench: no display (run it inside hermetic-run)\n");
        return 1;
    }
    MainQueueGLib queue;
    testing::MemoryDefaults defaults;
    std::string longLine;
    // The coming line is the same phrase repeated six times, so it is long enough that it has to
    // scroll.
    for (int i = 0; i < 6; ++i)
        longLine += "一句很长很长的下一句歌词会慢慢滑动";
    int updates = 0, paints = 0;
    bool paused = false;
    auto start = systemClock().uptime();
    GtkWidget* window = nullptr;
    DesktopLyricsController controller(
        {defaults, queue, systemClock(),
         [&](LyricPanelContent& view) {
             // The factory keeps the panel's GTK window so that its frame clock can be hooked up
             // after the settling second.
             auto panel = std::make_unique<LyricPanelGtk>(view, queue, systemClock());
             window = static_cast<GtkWidget*>(panel->window());
             return panel;
         }},
        [&] {
            // Counts every frame the controller asks for; `measure` compares this count with the
            // paints.
            ++updates;
            double elapsed = Seconds(systemClock().uptime() - start).count();
            // While playing, the progress sweeps from 0 to 1 every 8 s (10 s elapsed gives 0.25);
            // while paused it stays at 0.3, so paints in the paused phase do not come from a
            // changing progress.
            double progress = paused ? 0.3 : std::fmod(elapsed / 8, 1.0);
            return DesktopLyricFrame{"当前这一句歌词正在唱", longLine, "", progress, ""};
        },
        [&] { return paused; });
    controller.refresh();
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Settle for a second, then measure.
    g_timeout_add(
        1000,
        [](gpointer l) {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        },
        loop);
    // Runs the loop for the settling second before the paint counter is connected, so start-up
    // frames are not counted.
    g_main_loop_run(loop);
    // Frames the panel's clock paints: one per repaint the view asked for.
    g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint", G_CALLBACK(countPaint),
                     &paints);
    auto measure = [&](const char* what) {
        // Both counters start at zero for each phase, so the playing and paused figures are kept
        // apart.
        updates = paints = 0;
        double cpuBefore = cpuSeconds();
        auto wallBefore = std::chrono::steady_clock::now();
        g_timeout_add(
            static_cast<guint>(seconds * 1000),
            [](gpointer l) {
                g_main_loop_quit(static_cast<GMainLoop*>(l));
                return G_SOURCE_REMOVE;
            },
            loop);
        g_main_loop_run(loop);
        double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        double cpu = cpuSeconds() - cpuBefore;
        std::printf("floating panel, %s, %.0f s\n", what, wall);
        std::printf("  cpu       %.1f %% of one core (whole process, Xvfb excluded)\n",
                    100 * cpu / wall);
        std::printf("  updates   %d (%.1f per second), %d repainted (%.0f %%)\n", updates,
                    updates / wall, paints, updates ? 100.0 * paints / updates : 0);
    };
    measure("playing, long coming line sliding");
    paused = true;
    measure("paused");
    controller.stop();
    g_main_loop_unref(loop);
    return 0;
}
