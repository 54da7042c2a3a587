// The floating lyrics panel as a real window on the hermetic display.
#include "platform/gtk/LyricPanelGtk.h"

#include "fakes/MemoryDefaults.h"
#include "lyrics/DesktopLyricsController.h"
#include "platform/glib/MainQueueGLib.h"
#include "support/PointerClick.h"
#include "support/RunLoop.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace mirn::testing {
namespace {

using namespace std::chrono_literals;

class LyricPanelGtkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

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

    bool mapped() const { return gtk_widget_get_mapped(window); }

    // Clicks at a desktop point through the X server, as a user's pointer would.
    void clickAt(int x, int y) {
        clickOnDisplay(x, y);
        settleDisplay();
    }

    // Whether the window stands at `x`, `y` on the X server.
    bool placedAt(double x, double y) const {
        int left = 0, top = 0;
        GdkWindow* surface = gtk_widget_get_window(window);
        if (!surface)
            return false;
        gdk_window_get_origin(surface, &left, &top);
        return left == int(x) && top == int(y);
    }

    MainQueueGLib queue;
    MemoryDefaults defaults;
    DesktopLyricFrame frame{"悬浮歌词", "下一句", "", 0.3, ""};
    std::vector<std::string> presses;
    GtkWidget* window = nullptr;
    std::unique_ptr<DesktopLyricsController> controller;
};

TEST_F(LyricPanelGtkTest, ShowsWhileThereAreLyricsAndNeverTakesFocus) {
    controller->refresh();
    ASSERT_TRUE(runLoopUntil([&] { return mapped(); }, 3s));
    EXPECT_FALSE(gtk_window_is_active(GTK_WINDOW(window)));
    EXPECT_FALSE(gtk_window_get_accept_focus(GTK_WINDOW(window)));
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(window)));
    Rect area = controller->workingArea(controller->panelFrame());
    EXPECT_EQ(controller->panelFrame().maxY(), area.maxY() - 24) << "24 points above the bottom";

    frame = {};
    ASSERT_TRUE(runLoopUntil([&] { return !mapped(); }, 3s)) << "hidden when the lyrics go";
    EXPECT_FALSE(controller->ticking());
}

TEST_F(LyricPanelGtkTest, ClicksReachTheButtonsOnlyWhileUnlocked) {
    controller->view().setHovered(true);
    controller->refresh();
    Rect panel = controller->panelFrame();
    ASSERT_TRUE(runLoopUntil([&] { return mapped() && placedAt(panel.x, panel.y); }, 3s));
    clickAt(int(panel.x) + 30, int(panel.y) + 15); // "previous"
    EXPECT_EQ(presses, std::vector<std::string>{"previous"});

    controller->setLocked(true);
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
    view.mouseDown(300, 70, start.x + 300, start.y + 70);
    view.mouseDragged(start.x + 300 + area.width, start.y + 70 + 60);
    EXPECT_GT(controller->panelFrame().maxX(), area.maxX());
    view.mouseUp(true);
    Rect end = controller->panelFrame();
    EXPECT_LE(end.maxX(), area.maxX());
    EXPECT_LE(end.maxY(), area.maxY());
    EXPECT_GE(end.x, area.x);
    EXPECT_TRUE(runLoopUntil([&] { return placedAt(end.x, end.y); }, 3s))
        << "the window itself moved back";
}

} // namespace
} // namespace mirn::testing
