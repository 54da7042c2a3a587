// The floating lyrics panel as a real window on the hermetic display.
#include "platform/gtk/LyricPanelGtk.h"

#include "fakes/MemoryDefaults.h"
#include "lyrics/DesktopLyricsController.h"
#include "platform/Json.h"
#include "platform/glib/MainQueueGLib.h"
#include "support/ChildProcess.h"
#include "support/Command.h"
#include "support/PointerClick.h"
#include "support/RunLoop.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace mirn::testing {
namespace {

using namespace std::chrono_literals;

class LyricPanelGtkTest : public ::testing::Test {
protected:
    // Runs once for the suite; without a usable display every test stops here.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

    // The factory builds the GTK panel and records its window for the checks; the frame lambda
    // returns the current `frame` member on each call, so a test changes the lyrics by assigning
    // it; every action the panel sends is appended to `presses`.
    LyricPanelGtkTest() {
        controller = std::make_unique<DesktopLyricsController>(
            DesktopLyricsController::Environment{
                defaults, queue, systemClock(),
                [this](LyricPanelContent& view) {
                    auto panel = std::make_unique<LyricPanelGtk>(view, queue, systemClock());
                    window = static_cast<GtkWidget*>(panel->window());
                    return panel;
                }},
            [this] { return frame; }, [] { return false; },
            [this](const std::string& action) { presses.push_back(action); });
    }

    // Meaningful only after `refresh` has made the factory run, as `window` is null until then.
    bool mapped() const { return gtk_widget_get_mapped(window); }

    // Clicks at a desktop point through the X server, as a user's pointer would.
    void clickAt(int x, int y) {
        clickOnDisplay(x, y);
        settleDisplay();
    }

    // Whether the window stands at `x`, `y` on the X server.
    bool placedAt(double x, double y) const {
        // `gdk_window_get_origin` reports root-window coordinates, compared here with the frame
        // truncated to whole pixels.
        int left = 0, top = 0;
        GdkWindow* surface = gtk_widget_get_window(window);
        if (!surface)
            return false;
        gdk_window_get_origin(surface, &left, &top);
        return left == int(x) && top == int(y);
    }

    MainQueueGLib queue;
    MemoryDefaults defaults;
    // The frame the controller reads; assigning an empty one takes the lyrics away.
    DesktopLyricFrame frame{"悬浮歌词", "下一句", "", 0.3, ""};
    std::vector<std::string> presses;
    GtkWidget* window = nullptr;
    std::unique_ptr<DesktopLyricsController> controller;
};

TEST_F(LyricPanelGtkTest, ShowsWhileThereAreLyricsAndNeverTakesFocus) {
    controller->refresh();
    ASSERT_TRUE(runLoopUntil([&] { return mapped(); }, 3s));
    // The panel must appear without stealing focus or a taskbar entry.
    EXPECT_FALSE(gtk_window_is_active(GTK_WINDOW(window)));
    EXPECT_FALSE(gtk_window_get_accept_focus(GTK_WINDOW(window)));
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(window)));
    // The panel's bottom edge sits 24 points above the bottom of the working area that holds it.
    Rect area = controller->workingArea(controller->panelFrame());
    EXPECT_EQ(controller->panelFrame().maxY(), area.maxY() - 24) << "24 points above the bottom";

    // No `refresh` here: the controller reads the emptied frame on its own, hides the panel, and
    // then stops ticking.
    frame = {};
    ASSERT_TRUE(runLoopUntil([&] { return !mapped(); }, 3s)) << "hidden when the lyrics go";
    EXPECT_FALSE(controller->ticking());
}

TEST_F(LyricPanelGtkTest, ClicksReachTheButtonsOnlyWhileUnlocked) {
    // Hovered before the first refresh, the state in which the click at offset 30, 15 lands on
    // "previous".
    controller->view().setHovered(true);
    controller->refresh();
    Rect panel = controller->panelFrame();
    // Waits until the X server has the window at the frame's origin, or the desktop click could
    // miss it.
    ASSERT_TRUE(runLoopUntil([&] { return mapped() && placedAt(panel.x, panel.y); }, 3s));
    clickAt(int(panel.x) + 30, int(panel.y) + 15); // "previous"
    EXPECT_EQ(presses, std::vector<std::string>{"previous"});

    controller->setLocked(true);
    // Lets the lock reach the X server before the second click.
    settleDisplay();
    clickAt(int(panel.x) + 30, int(panel.y) + 15);
    EXPECT_EQ(presses.size(), 1u) << "a locked panel lets the click through";
}

TEST_F(LyricPanelGtkTest, ADragHalfOffTheScreenIsPulledBackInside) {
    controller->refresh();
    ASSERT_TRUE(runLoopUntil([&] { return mapped(); }, 3s));
    Rect start = controller->panelFrame();
    Rect area = controller->workingArea(start);
    auto& view = controller->view();
    // Pressed at view point 300, 70 and dragged right by a whole working-area width and 60 down;
    // while the button is held the frame follows past the edge, and only the release pulls it
    // back.
    view.mouseDown(300, 70, start.x + 300, start.y + 70);
    view.mouseDragged(start.x + 300 + area.width, start.y + 70 + 60);
    EXPECT_GT(controller->panelFrame().maxX(), area.maxX());
    view.mouseUp(true);
    Rect end = controller->panelFrame();
    EXPECT_LE(end.maxX(), area.maxX());
    EXPECT_LE(end.maxY(), area.maxY());
    EXPECT_GE(end.x, area.x);
    // The frame alone is not enough: the window on the display must follow it.
    EXPECT_TRUE(runLoopUntil([&] { return placedAt(end.x, end.y); }, 3s))
        << "the window itself moved back";
}

} // namespace
} // namespace mirn::testing

namespace mirn::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A headless sway (wlroots, with layer shell) for the length of a test. Sway will not run as
// root, so it runs as "nobody" in a runtime folder of its own.
class HeadlessSway {
public:
    // The runtime folder is owned by uid and gid 65534 with mode 0700 so that sway, running as
    // that user, accepts it as its own; the single headless output is 1280x800.
    HeadlessSway() {
        fs::remove_all(runtime);
        fs::create_directories(runtime);
        std::ofstream(runtime / "config") << "output HEADLESS-1 resolution 1280x800\n";
        EXPECT_EQ(::chown(runtime.c_str(), 65534, 65534), 0) << "the compositor's own folder";
        ::chmod(runtime.c_str(), 0700);
        pid = fork();
        if (pid == 0) {
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            setenv("HOME", runtime.c_str(), 1);
            // Headless backend, no input devices and the pixman software renderer; DISPLAY is
            // removed so sway does not open a window on the X display.
            setenv("WLR_BACKENDS", "headless", 1);
            setenv("WLR_LIBINPUT_NO_DEVICES", "1", 1);
            setenv("WLR_RENDERER", "pixman", 1);
            unsetenv("DISPLAY");
            int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDERR_FILENO);
            std::string config = (runtime / "config").string();
            execlp("setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sway",
                   "-c", config.c_str(), static_cast<char*>(nullptr));
            // `_exit` rather than `exit`, so a failed exec does not run the copied test process's
            // exit handlers.
            _exit(127);
        }
    }
    ~HeadlessSway() {
        if (pid > 0)
            stopChild(pid, 3s);
        fs::remove_all(runtime);
    }
    // Polls for sway's socket, "wayland-1", up to 1000 times at 10 ms, about 10 s.
    bool ready() {
        for (int i = 0; i < 1000 && !fs::exists(runtime / "wayland-1"); ++i)
            std::this_thread::sleep_for(10ms);
        return fs::exists(runtime / "wayland-1");
    }

    const fs::path runtime = fs::temp_directory_path() / "mirn-sway";
    pid_t pid = -1;
};

// A program of the test on the headless compositor, spoken to through its standard input and
// output, one line at a time.
class WaylandClient {
public:
    WaylandClient(const HeadlessSway& sway, std::vector<std::string> command) {
        int in[2], out[2];
        // On failure the object stays empty: no child, `line()` returns "" and `send` reports a
        // failure.
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            close(in[1]);
            close(out[0]);
            setenv("XDG_RUNTIME_DIR", sway.runtime.c_str(), 1);
            setenv("WAYLAND_DISPLAY", "wayland-1", 1);
            std::vector<char*> argv;
            for (auto& part : command)
                argv.push_back(part.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        // The parent closes the child's ends so that reading sees end of file once the child
        // exits.
        close(in[0]);
        close(out[1]);
        m_input = in[1];
        m_output = fdopen(out[0], "r");
    }
    ~WaylandClient() {
        // Closing the child's input first lets a client that reads to the end of its input finish
        // before it is stopped.
        if (m_input >= 0)
            close(m_input);
        if (pid > 0)
            stopChild(pid, 3s);
        if (m_output)
            fclose(m_output);
    }
    // The next line it printed; empty when it printed none.
    std::string line() {
        char buffer[4096];
        // `fgets` blocks until a newline or end of file and keeps the newline, hence the "ok\n"
        // comparisons.
        return m_output && fgets(buffer, sizeof buffer, m_output) ? std::string(buffer) : "";
    }
    void send(const std::string& text) {
        if (write(m_input, text.data(), text.size()) < 0)
            ADD_FAILURE() << "cannot write to the client";
    }

    pid_t pid = -1;

private:
    int m_input = -1;
    FILE* m_output = nullptr;
};

// On a compositor with layer shell the panel is an overlay layer surface that never takes the
// keyboard, placed by margins that follow its frame.
TEST(LyricPanelWaylandTest, OnALayerShellCompositorThePanelIsAnOverlaySurface) {
    HeadlessSway sway;
    ASSERT_TRUE(sway.ready()) << "sway did not start";
    // The probe prints two JSON lines: the panel as first placed, then after it moves.
    auto lines = commandLines("env XDG_RUNTIME_DIR=" + sway.runtime.string() +
                              " WAYLAND_DISPLAY=wayland-1 " MIRN_LYRIC_PANEL_PROBE " 2>&1");
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    auto first = json::objectFrom(lines[0]);
    EXPECT_EQ(first["offered"], true);
    EXPECT_EQ(first["wayland"], true) << "the application chose its native Wayland connection";
    EXPECT_EQ(first["layer"], true);
    EXPECT_EQ(first["keptAbove"], true);
    EXPECT_EQ(first["mapped"], true);
    EXPECT_EQ(first["overlay"], true);
    EXPECT_EQ(first["keyboard"], 0) << "no keyboard interactivity";
    EXPECT_EQ(first["left"], 200);
    EXPECT_EQ(first["top"], 150);
    EXPECT_EQ(first["bottomAnchored"], true) << "placed from the free area's bottom";
    EXPECT_EQ(first["exclusiveZone"], 0) << "clear of the desktop's panels, taking no room";
    auto moved = json::objectFrom(lines[1]);
    EXPECT_EQ(moved["left"], 320);
    EXPECT_EQ(moved["top"], 260);
}

// Real pointer input through the compositor (a virtual pointer device): clicks on the locked
// panel reach the window below it; once unlocked, the panel takes them, and clicks beside it
// still go below.
TEST(LyricPanelWaylandTest, TheLockedPanelLetsClicksThroughToTheWindowBelow) {
    HeadlessSway sway;
    ASSERT_TRUE(sway.ready()) << "sway did not start";
    // The pointer client prints "ok\n" once its device exists and after each command.
    WaylandClient pointer(sway, {MIRN_VIRTUAL_POINTER});
    ASSERT_EQ(pointer.line(), "ok\n") << "the compositor made the pointer";
    WaylandClient probe(sway, {MIRN_LYRIC_PANEL_PROBE, "--click-through"});
    auto placed = json::objectFrom(probe.line());
    ASSERT_EQ(placed["layer"], true);
    // The moved-placement line is read and dropped, so the next line is the probe's "ready" state.
    json::objectFrom(probe.line());
    auto clickAt = [&](const std::vector<std::pair<int, int>>& points) {
        for (auto [x, y] : points) {
            pointer.send("move " + std::to_string(x) + " " + std::to_string(y) + "\n");
            EXPECT_EQ(pointer.line(), "ok\n");
            pointer.send("click\n");
            EXPECT_EQ(pointer.line(), "ok\n");
            // Nothing confirms a click's delivery, so each waits before the next point.
            std::this_thread::sleep_for(600ms);
        }
    };
    // The panel lies at 320, 260, 760 by 140: three points on it, one above and one beside it.
    const std::vector<std::pair<int, int>> points = {
        {400, 300}, {1000, 390}, {700, 330}, {600, 200}, {1200, 300}};
    ASSERT_EQ(json::objectFrom(probe.line()), (Json{{"ready", "locked"}}));
    clickAt(points);
    // Each "n" moves the probe on: first to the unlocked state, then to reporting its counts.
    probe.send("n");
    ASSERT_EQ(json::objectFrom(probe.line()), (Json{{"ready", "unlocked"}}));
    clickAt(points);
    probe.send("n");
    auto counts = json::objectFrom(probe.line());
    EXPECT_EQ(counts["locked"], (Json{{"below", 5}, {"panel", 0}}));
    EXPECT_EQ(counts["unlocked"], (Json{{"below", 2}, {"panel", 3}}));
}

// Without a Wayland compositor (the hermetic X display) it stays an X11 window.
TEST(LyricPanelWaylandTest, OnX11ThePanelStaysAWindow) {
    // With WAYLAND_DISPLAY removed, GDK falls back to the X display.
    auto lines = commandLines("env -u WAYLAND_DISPLAY " MIRN_LYRIC_PANEL_PROBE " 2>&1");
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    auto first = json::objectFrom(lines[0]);
    EXPECT_EQ(first["layer"], false);
    EXPECT_EQ(first["wayland"], false);
    EXPECT_EQ(first["keptAbove"], true) << "X11 keeps it above";
    EXPECT_EQ(first["mapped"], true);
}

} // namespace
} // namespace mirn::testing
