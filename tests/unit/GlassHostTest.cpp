/*
 * Tests GlassHost, which takes glass-layout messages describing named surfaces over a host of a
 * given size. parseLayout alone decides whether a message is valid. receive applies it, after
 * which visibleSurfaces, frames, cutouts, sidebarWidth and shadeShown reflect the clipped layout.
 * A hidden host refuses every layout. theme, setTransparency and updateReadability set the dark
 * flag, the shade alpha and the readability colour.
 */
#include "desktop/web/GlassHost.h"

#include <gtest/gtest.h>

namespace mirn {
namespace {

// The same size goes into every message and into parseLayout, so only the width cases below
// differ.
constexpr double hostWidth = 1180, hostHeight = 820;

Json surface(double x, double y, double width, double height) {
    return Json{{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

Json layout(Json surfaces) {
    return Json{{"action", "glass-layout"},
                {"version", 1},
                {"width", hostWidth},
                {"height", hostHeight},
                {"surfaces", std::move(surfaces)}};
}

// A layout is refused whole if any rule fails. The version must be the integer 1, and width and
// height must be present and within 3 points of the host. There may be at most four surfaces, each
// named sidebar, toolbar, dock or settings. Each has exactly the keys x, y, width and height,
// holding numbers, with a non-zero width and coordinates no further out than 20000. The action
// must be glass-layout.
TEST(GlassHostTest, LayoutsBreakingAnyRuleAreRefusedWhole) {
    auto sidebar = surface(0, 0, 240, 820);
    struct Case {
        const char* what;
        Json message;
    };
    auto with = [&](const char* key, Json value) {
        auto message = layout({{"sidebar", sidebar}});
        message[key] = std::move(value);
        return message;
    };
    const Case cases[] = {
        {"version 2", with("version", 2)},
        {"version 1.0", with("version", 1.0)},
        {"width 10 off", with("width", hostWidth - 10)},
        {"height missing",
         [&] {
             auto message = layout({{"sidebar", sidebar}});
             message.erase("height");
             return message;
         }()},
        {"a fifth surface", layout({{"sidebar", sidebar},
                                    {"toolbar", sidebar},
                                    {"dock", sidebar},
                                    {"settings", sidebar},
                                    {"extra", sidebar}})},
        {"an unknown name", layout({{"panel", sidebar}})},
        {"a fifth key", layout({{"dock",
                                 [&] {
                                     auto rect = surface(1, 1, 2, 2);
                                     rect["z"] = 0;
                                     return rect;
                                 }()}})},
        {"zero width", layout({{"dock", surface(1, 1, 0, 2)}})},
        {"beyond 20000", layout({{"dock", surface(-20001, 1, 5, 2)}})},
        {"a string number",
         layout({{"dock", {{"x", "1"}, {"y", 1}, {"width", 2}, {"height", 2}}}})},
        {"another action", with("action", "glass-theme")},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(GlassHost::parseLayout(c.message, hostWidth, hostHeight)) << c.what;
    auto near = layout({{"sidebar", sidebar}});
    near["width"] = hostWidth + 3;
    EXPECT_TRUE(GlassHost::parseLayout(near, hostWidth, hostHeight)) << "within 3 points";
}

TEST(GlassHostTest, WithoutNativeGlassTheHostStaysHiddenAndRefusesEveryLayout) {
    // Both (false, false) and (true, true) leave the host hidden, and a hidden host keeps no
    // surfaces.
    GlassHost host(false, false);
    EXPECT_TRUE(host.hidden());
    EXPECT_FALSE(
        host.receive(layout({{"sidebar", surface(0, 0, 240, 820)}}), hostWidth, hostHeight));
    EXPECT_TRUE(host.visibleSurfaces().empty());
    GlassHost reduced(true, true);
    EXPECT_TRUE(reduced.hidden());
    EXPECT_FALSE(reduced.receive(layout({{"dock", surface(0, 0, 24, 20)}}), hostWidth, hostHeight));
}

TEST(GlassHostTest, LayoutsClipSurfacesAndShapeTheBackdrop) {
    GlassHost host(true, false);
    // Clipping works against 1180 by 820. The sidebar spanning -10 to 240 and 0 to 900 becomes 0,
    // 0, 240, 820. The toolbar starting at x 2000 lies past the width and is dropped. The dock and
    // settings fit as given.
    ASSERT_TRUE(host.receive(layout({{"sidebar", surface(-10, 0, 250, 900)},
                                     {"dock", surface(400, 700, 300, 80)},
                                     {"toolbar", surface(2000, 0, 100, 40)},
                                     {"settings", surface(300, 100, 500, 500)}}),
                             hostWidth, hostHeight));
    EXPECT_EQ(host.visibleSurfaces(), (std::set<std::string>{"dock", "settings", "sidebar"}))
        << "the toolbar lies wholly outside";
    EXPECT_EQ(host.frames().at("sidebar"), (GlassRect{0, 0, 240, 820}));
    EXPECT_DOUBLE_EQ(host.sidebarWidth(), 240);
    EXPECT_TRUE(host.shadeShown());
    // The sidebar is absent from the cutouts; dock gets radius 28, settings 22, and the toolbar
    // below gets 0.
    EXPECT_EQ(host.cutouts(),
              (std::vector<GlassCutout>{{{400, 700, 300, 80}, 28}, {{300, 100, 500, 500}, 22}}));

    ASSERT_TRUE(
        host.receive(layout({{"toolbar", surface(0, 0, 1180, 40)}}), hostWidth, hostHeight));
    EXPECT_FALSE(host.shadeShown());
    EXPECT_DOUBLE_EQ(host.sidebarWidth(), 0);
    EXPECT_EQ(host.cutouts(), (std::vector<GlassCutout>{{{0, 0, 1180, 40}, 0}}));
    host.clear();
    EXPECT_TRUE(host.visibleSurfaces().empty());
    EXPECT_TRUE(host.cutouts().empty());
}

// A paper of 0.2 grey is dark with shade alpha 0.3, and 0.9 grey is light with 0.12. Readability
// alpha is 1 minus transparency over 100: 80 gives 0.2, 0 gives 1.0 and 25 gives 0.75. Its red
// stays at the paper's 0.9.
TEST(GlassHostTest, ThePaperSetsAppearanceShadeAndReadability) {
    GlassHost host(false, false);
    host.theme(0.2, 0.2, 0.2);
    EXPECT_TRUE(host.dark());
    EXPECT_DOUBLE_EQ(host.shadeAlpha(), 0.3);
    host.theme(0.9, 0.9, 0.9);
    EXPECT_FALSE(host.dark());
    EXPECT_DOUBLE_EQ(host.shadeAlpha(), 0.12);
    for (auto [transparency, alpha] : {std::pair{80.0, 0.2}, {0.0, 1.0}, {25.0, 0.75}}) {
        host.setTransparency(transparency);
        host.updateReadability();
        EXPECT_NEAR(host.readabilityColour().alpha, alpha, 1e-9) << transparency;
        EXPECT_DOUBLE_EQ(host.readabilityColour().red, 0.9);
    }
}

} // namespace
} // namespace mirn
