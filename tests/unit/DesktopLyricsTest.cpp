/*
 * Tests the floating desktop lyrics panel and the menu-bar lyric view. Each test drives a
 * controller built from a fake main queue and in-memory preferences. It then checks the outcome in
 * one of three ways: as pixels in a cairo image, as stored preference values, or as mouse hit
 * results. Time only moves through `queue.advance`, so any ticking and scrolling is deterministic.
 * The menu-bar tests check how text is clipped to whole characters and the timing of the scroll
 * offset for lines that overflow.
 */
#include "fakes/FakeMainQueue.h"
#include "fakes/MemoryDefaults.h"
#include "lyrics/DesktopLyricLayout.h"
#include "lyrics/DesktopLyricsController.h"
#include "lyrics/MenuLyricView.h"
#include "lyrics/TextPainter.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <memory>

namespace mirn::testing {
namespace {

using namespace std::chrono_literals;
using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// Straight colour channels in the range 0 to 255, already divided out of cairo's premultiplied
// storage.
struct Pixel {
    int red, green, blue, alpha;
};

// The provider lambda returns `shown` on every call, so a test changes `shown` in place and the
// controller picks up the change on its next poll or update.
class DesktopLyricsTest : public ::testing::Test {
protected:
    // Tests change `current` and `progress` in place; the other fields keep these starting values.
    DesktopLyricFrame shown{"当前这一句", "下一句", "", 0, ""};

    // The queue fills both queue slots. The second callback always answers false. Each button
    // action string is appended to `presses`, so tests can compare the order of presses.
    std::unique_ptr<DesktopLyricsController> makeController() {
        return std::make_unique<DesktopLyricsController>(
            DesktopLyricsController::Environment{defaults, queue, queue, {}},
            [this] { return shown; }, [] { return false; },
            [this](const std::string& action) { presses.push_back(action); });
    }

    // Draws the controller's view at `width` by `height` into an image.
    Surface render(DesktopLyricsController& controller, double width, double height) {
        // Only the size changes; the origin is kept, so the view lays itself out for the requested
        // size.
        Rect frame = controller.panelFrame();
        controller.setPanelFrame({frame.x, frame.y, width, height});
        Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height)),
                        cairo_surface_destroy);
        auto* cr = cairo_create(surface.get());
        // Drawing uses the fake queue's uptime, so anything that depends on time is reproducible.
        controller.view().draw(cr, uptimeInSeconds(queue.uptime()));
        cairo_destroy(cr);
        // Flushes pending drawing before `at` reads the raw pixel memory.
        cairo_surface_flush(surface.get());
        return surface;
    }

    // Reads one native 32-bit word with alpha in the top byte. It divides each premultiplied
    // channel by alpha, and a fully transparent pixel comes out all zero. For example, 0x80404040
    // has alpha 128, and each channel becomes 64*255/128 = 127. The caller keeps x and y inside
    // the surface.
    static Pixel at(cairo_surface_t* surface, int x, int y) {
        auto* row =
            cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
        auto value = reinterpret_cast<std::uint32_t*>(row)[x];
        int alpha = value >> 24;
        auto unpremultiply = [alpha](int c) { return alpha ? c * 255 / alpha : 0; };
        return {unpremultiply((value >> 16) & 0xFF), unpremultiply((value >> 8) & 0xFF),
                unpremultiply(value & 0xFF), alpha};
    }

    // Separates sung text from the near-white ink that `countInk` looks for: the pixel must be
    // opaque, red almost full, green between 196 and 229, and blue between 101 and 149.
    static bool isGold(const Pixel& p) {
        return p.alpha > 200 && p.red > 240 && p.green > 195 && p.green < 230 && p.blue > 100 &&
               p.blue < 150;
    }

    // The rightmost gold pixel in rows y0..y1, or -1.
    static int goldEdge(cairo_surface_t* surface, int y0, int y1) {
        // Rows run from y0 up to but not including y1. If no pixel in those rows is gold, the
        // result stays -1.
        int edge = -1;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < cairo_image_surface_get_width(surface); ++x)
                if (isGold(at(surface, x, y)))
                    edge = std::max(edge, x);
        return edge;
    }

    // Counts opaque, near-white pixels in the half-open rectangle from x0,y0 to x1,y1. Tests use
    // the count to tell whether hint or toolbar text was drawn there.
    static int countInk(cairo_surface_t* surface, int x0, int y0, int x1, int y1) {
        int count = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                auto p = at(surface, x, y);
                count += p.alpha > 200 && p.red > 220 && p.green > 210 && p.blue > 180;
            }
        return count;
    }

    FakeMainQueue queue;
    MemoryDefaults defaults;
    std::vector<std::string> presses;
};

// For 1 to 3 lines and heights from a cramped 74 up to 300, rows never overlap (lineHeight is at
// most lineStep) and the bottom of the last row stays at least 15.9 above the panel's bottom.
TEST_F(DesktopLyricsTest, LayoutKeepsEveryRowAboveTheBottomMargin) {
    for (int lines = 1; lines <= 3; ++lines)
        for (double height : {74.0, 98.0, 122.0, 140.0, 300.0}) {
            auto layout = DesktopLyricLayout::compute(height, 30, lines);
            EXPECT_LE(layout.lineHeight, layout.lineStep + 1e-9) << lines << " at " << height;
            EXPECT_LE(layout.firstLineY + layout.lineStep * (lines - 1) + layout.lineHeight,
                      height - 15.9)
                << lines << " at " << height;
        }
}

// The gold edge should sit at the 16 px left inset plus progress times the line's measured width.
// For example, progress 0.5 puts it at 16 + width/2, within 4 px. At progress 0, no gold appears
// anywhere.
TEST_F(DesktopLyricsTest, GoldCoversTheSungFractionOfTheCurrentLine) {
    defaults.set("floatingLyricsLines", std::int64_t{1});
    auto controller = makeController();
    auto layout = DesktopLyricLayout::compute(140, 30, 1);
    double width = textpainter::measure(shown.current, layout.fontSize, true).width;
    for (double progress : {0.25, 0.5, 0.75}) {
        shown.progress = progress;
        controller->view().update(shown, 0);
        auto image = render(*controller, 760, 140);
        int edge = goldEdge(image.get(), int(layout.firstLineY),
                            int(layout.firstLineY + layout.lineHeight));
        EXPECT_NEAR(edge, 16 + progress * width, 4) << progress;
    }
    shown.progress = 0;
    controller->view().update(shown, 0);
    auto image = render(*controller, 760, 140);
    EXPECT_EQ(goldEdge(image.get(), 0, 140), -1) << "nothing sung, nothing gold";
}

// Sixteen repeats make a line far wider than the text area. At progress 0.1 the line has not
// scrolled yet, so gold ends at 16 + 0.1*width. At 0.9 the view scrolls so the sung point stays at
// 16 + 0.6*728 = 452.8.
TEST_F(DesktopLyricsTest, ALongCurrentLineKeepsTheSungPointNearSixtyPercent) {
    defaults.set("floatingLyricsLines", std::int64_t{1});
    std::string longLine;
    for (int i = 0; i < 16; ++i)
        longLine += "很长很长的一句歌词";
    shown.current = longLine;
    auto controller = makeController();
    auto layout = DesktopLyricLayout::compute(140, 30, 1);
    int top = int(layout.firstLineY), bottom = int(layout.firstLineY + layout.lineHeight);
    // Text area width: 760 minus a 16 px inset on each side, which is 728.
    double area = 760 - 32;

    shown.progress = 0.1;
    controller->view().update(shown, 0);
    auto early = render(*controller, 760, 140);
    double width = textpainter::measure(longLine, layout.fontSize, true).width;
    EXPECT_NEAR(goldEdge(early.get(), top, bottom), 16 + 0.1 * width, 4) << "drawn from its start";

    shown.progress = 0.9;
    controller->view().update(shown, 0);
    auto late = render(*controller, 760, 140);
    EXPECT_NEAR(goldEdge(late.get(), top, bottom), 16 + 0.6 * area, 4);

    // A line only a little too long stops scrolling once its end is visible.
    shown.current = longLine.substr(0, longLine.size() / 2);
    // The byte cut at 216 falls exactly after 8 of the 16 repeats, since each repeat is 9
    // characters of 3 UTF-8 bytes. Progress stays 0.9, so with the line's end pinned at the right
    // edge, gold stops one unsung tenth of halfWidth short of 16 + 728.
    double halfWidth = textpainter::measure(shown.current, layout.fontSize, true).width;
    controller->view().update(shown, 0);
    auto end = render(*controller, 760, 140);
    EXPECT_NEAR(goldEdge(end.get(), top, bottom), 16 + area - 0.1 * halfWidth, 4);
}

// While hovered, the hint region (x 145 to 200, y 8 to 24) has ink at a width of 441 but none at
// 440. The toolbar region (x 20 to 130) shows buttons until the panel is locked.
TEST_F(DesktopLyricsTest, ToolbarAndHintFollowHoverLockAndWidth) {
    auto controller = makeController();
    controller->view().setHovered(true);
    auto hint = [&](double width) {
        auto image = render(*controller, width, 140);
        return countInk(image.get(), 145, 8, 200, 24);
    };
    EXPECT_GT(hint(441), 3);
    EXPECT_EQ(hint(440), 0);
    auto toolbarInk = [&] {
        auto image = render(*controller, 760, 140);
        return countInk(image.get(), 20, 6, 130, 30);
    };
    EXPECT_GT(toolbarInk(), 20) << "transport buttons while hovered";
    controller->setLocked(true);
    EXPECT_EQ(toolbarInk(), 0) << "a locked panel draws no toolbar";
}

// `update` returns whether it caused a redraw. An identical frame half a second later does not
// redraw, but a progress change of 0.0011 does. The cast relies on the controller's panel being an
// `OffscreenLyricPanel`.
TEST_F(DesktopLyricsTest, TheSameFrameTwiceRedrawsOnce) {
    auto controller = makeController();
    auto& panel = static_cast<OffscreenLyricPanel&>(controller->panel());
    int before = panel.redraws();
    EXPECT_TRUE(controller->view().update(shown, 0));
    EXPECT_FALSE(controller->view().update(shown, 0.5));
    EXPECT_EQ(panel.redraws(), before + 1);
    shown.progress = 0.0011;
    EXPECT_TRUE(controller->view().update(shown, 0.6)) << "a thousandth of progress is visible";
}

// With no stored preferences the panel is 760 by 140 at (340, 736), with 2 lines and no
// translation. Stored values are clamped against a 1440 by 900 screen. Three lines force height
// 122, the width shrinks to 1440, and y = 5000 is pulled back to 778.
TEST_F(DesktopLyricsTest, NewControllerPlacesThePanelFromThePreferences) {
    auto controller = makeController();
    EXPECT_EQ(controller->panelFrame(), (Rect{340, 736, 760, 140}));
    EXPECT_EQ(controller->lines(), 2);
    EXPECT_FALSE(controller->translation());

    defaults.set("floatingLyricsWidth", 5000.0);
    defaults.set("floatingLyricsHeight", std::int64_t{50});
    defaults.set("floatingLyricsLines", std::int64_t{3});
    defaults.set("floatingLyricsX", 100.0);
    defaults.set("floatingLyricsY", 5000.0);
    auto stored = makeController();
    EXPECT_EQ(stored->panelFrame().height, 122);
    EXPECT_EQ(stored->panelFrame().width, 1440) << "1600 wide, then shrunk to the screen";
    EXPECT_EQ(stored->panelFrame().y, 900 - 122) << "pulled back inside the screen";
}

// Growing from 100 to 3 lines raises the height to 122 and turns translation off. Line counts
// clamp to the range 1 to 3. Bilingual mode is stored and forces 2 lines.
TEST_F(DesktopLyricsTest, SetLinesClampsGrowsAndEndsBilingualMode) {
    auto controller = makeController();
    controller->setPanelFrame({0, 0, 760, 100});
    defaults.set("floatingLyricsTranslation", true);
    controller->setLines(3);
    EXPECT_EQ(controller->panelFrame().height, 122);
    EXPECT_FALSE(controller->translation());
    controller->setLines(0);
    EXPECT_EQ(defaults.integer("floatingLyricsLines"), 1);
    controller->setLines(9);
    EXPECT_EQ(defaults.integer("floatingLyricsLines"), 3);

    controller->selectLineMode(LyricLineMode::bilingual);
    EXPECT_TRUE(makeController()->translation()) << "bilingual mode persists";
    EXPECT_EQ(controller->lines(), 2);
}

// `refresh` with text shows the panel and starts ticking. Once the text is cleared, the next tick
// hides the panel and stops ticking. `hide` also stores floatingLyricsEnabled as false, so new
// text no longer brings the panel back.
TEST_F(DesktopLyricsTest, PanelShowsOnlyWhileEnabledWithText) {
    auto controller = makeController();
    controller->refresh();
    EXPECT_TRUE(controller->panel().visible());
    EXPECT_TRUE(controller->ticking());
    // The first 100 ms passes with text present. The text is cleared before the second 100 ms, and
    // the panel is hidden by the end of it.
    queue.advance(100ms);
    shown = {};
    queue.advance(100ms);
    EXPECT_FALSE(controller->panel().visible());
    EXPECT_FALSE(controller->ticking());
    shown.current = "回来了";
    controller->refresh();
    EXPECT_TRUE(controller->panel().visible());
    controller->view().hide();
    EXPECT_FALSE(controller->panel().visible()) << "disabled hides it even with text";
    EXPECT_EQ(defaults.boolean("floatingLyricsEnabled"), false);
}

TEST_F(DesktopLyricsTest, DraggingAndResizingStayInsideTheScreen) {
    auto controller = makeController();
    auto& view = controller->view();
    Rect start = controller->panelFrame();
    // The arguments are the local point, then the screen point: 640 = 340 + 300 and 806 = 736 +
    // 70. Grabbing the middle moves the panel.
    view.mouseDown(300, 70, 640, 806);
    view.mouseDragged(640 + 900, 806);
    EXPECT_EQ(controller->panelFrame().x, start.x + 900) << "free while dragging";
    view.mouseUp(true);
    EXPECT_EQ(controller->panelFrame().maxX(), 1440) << "pulled back on release";
    EXPECT_EQ(defaults.number("floatingLyricsX"), 1440 - 760);

    // Grabbing at local x = 2 resizes from the left edge. Dragging 1000 px right stops at the 320
    // px minimum width, and the right edge stays put.
    Rect before = controller->panelFrame();
    view.mouseDown(2, 70, before.x + 2, before.y + 70);
    view.mouseDragged(before.x + 2 + 1000, before.y + 70);
    EXPECT_EQ(controller->panelFrame().width, 320);
    EXPECT_EQ(controller->panelFrame().maxX(), before.maxX()) << "the right edge stays";
    view.mouseUp(true);

    // Grabbing at local y = 2 resizes from the top edge. Dragging 5000 px up caps the height at
    // 600, and the bottom edge stays put.
    before = controller->panelFrame();
    view.mouseDown(100, 2, before.x + 100, before.y + 2);
    view.mouseDragged(before.x + 100, before.y + 2 - 5000);
    EXPECT_EQ(controller->panelFrame().height, 600);
    EXPECT_EQ(controller->panelFrame().maxY(), before.maxY());
    view.mouseUp(true);
}

// The top-row buttons at x 20, 60 and 100 fire previous, toggle and next. The lock button sits at
// 760 - 70 = 690. Once locked, the panel ignores the mouse: clicks, drags and the context menu all
// do nothing.
TEST_F(DesktopLyricsTest, ButtonsWorkUnlockedAndNothingWorksLocked) {
    auto controller = makeController();
    auto& view = controller->view();
    view.mouseDown(20, 10, 0, 0);
    view.mouseDown(60, 10, 0, 0);
    view.mouseDown(100, 10, 0, 0);
    EXPECT_EQ(presses, (std::vector<std::string>{"previous", "toggle", "next"}));
    EXPECT_EQ(view.contextMenu().size(), 3u);
    view.mouseDown(760 - 70, 10, 0, 0);
    EXPECT_TRUE(controller->locked());
    EXPECT_TRUE(static_cast<OffscreenLyricPanel&>(controller->panel()).ignoresMouse());
    Rect frame = controller->panelFrame();
    view.mouseDown(20, 10, 0, 0);
    view.mouseDown(300, 70, 640, 806);
    view.mouseDragged(100, 100);
    EXPECT_EQ(presses.size(), 3u);
    EXPECT_EQ(controller->panelFrame(), frame);
    EXPECT_TRUE(view.contextMenu().empty());
}

// Edge bitmask: a point 3 px from the top gives 4, the top-left corner adds 1, the bottom-right
// corner gives 2|8, and the middle gives 0.
TEST_F(DesktopLyricsTest, EdgesOfTheView) {
    auto controller = makeController();
    auto& view = controller->view();
    EXPECT_EQ(view.edges(3, 3), 1 | 4);
    EXPECT_EQ(view.edges(757, 137), 2 | 8);
    EXPECT_EQ(view.edges(300, 70), 0);
    EXPECT_EQ(view.edges(300, 3), 4);
}

// What a clip shows of a line pushed left: whole characters only.
TEST(MenuLyricViewTest, TheVisiblePartHoldsTheWholeCharactersInTheClip) {
    // `wide` is the width of one CJK character at size 13. With offset wide*0.5 and a clip 2.5
    // characters wide, 一 is cut on the left and 三 ends at 3*wide, past 2.5*wide, so only 二
    // remains.
    double wide = textpainter::measure("歌", 13, false).width;
    struct Case {
        const char* text;
        double offset, width;
        const char* expected;
    };
    for (const auto& c : std::vector<Case>{
             {"短句", 0, 101, "短句"},
             {"一二三四", 0, wide * 2 + 0.5, "一二"},
             {"一二三四", wide, wide * 2 + 0.5, "二三"},
             {"一二三四", wide * 0.5, wide * 2 + 0.5, "二"},
             {"一二三四", wide * 4, 101, ""},
             {"", 0, 101, ""},
         })
        EXPECT_EQ(textpainter::visiblePart(c.text, 13, false, c.offset, c.width), c.expected)
            << c.text << " at " << c.offset;
}

// The menu view always reports a width of 129. Only an overflowing line animates, at about 30
// redraws per second. The `scrollOffset` cases, for a 100 px overflow, fit this pattern: 28 px at
// 2.5 s, resting at the end (100) by 6 s, and back at 0 half a second into the next cycle of
// 100/28 + 3 seconds.
TEST(MenuLyricViewTest, FixedWidthAndScrollingOnlyForLongLines) {
    FakeMainQueue queue;
    int redraws = 0;
    MenuLyricView view(queue, queue, [&] { ++redraws; });
    EXPECT_EQ(view.update("短句"), 129);
    EXPECT_FALSE(view.animating());
    std::string longLine;
    for (int i = 0; i < 30; ++i)
        longLine += "很长的歌词 ";
    EXPECT_EQ(view.update(longLine), 129);
    EXPECT_TRUE(view.animating());
    int before = redraws;
    queue.advance(1s);
    EXPECT_GE(redraws - before, 29) << "30 redraws a second while scrolling";
    view.stopAnimation();
    EXPECT_FALSE(view.animating());
    EXPECT_TRUE(view.renderPng(2).has_value());

    EXPECT_EQ(MenuLyricView::scrollOffset(101, 101, 5), 0) << "exactly fitting";
    EXPECT_EQ(MenuLyricView::scrollOffset(101.5, 101, 1.4), 0) << "resting";
    EXPECT_NEAR(MenuLyricView::scrollOffset(201, 101, 2.5), 28, 1e-9);
    EXPECT_NEAR(MenuLyricView::scrollOffset(201, 101, 6.0), 100, 1e-9) << "end visible, resting";
    double cycle = 100.0 / 28 + 3;
    EXPECT_NEAR(MenuLyricView::scrollOffset(201, 101, cycle + 0.5), 0, 1e-9) << "starts over";
}

} // namespace
} // namespace mirn::testing
