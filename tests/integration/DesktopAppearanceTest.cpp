// The desktop's dark and contrast preferences as the settings portal on a real session bus (the
// hermetic environment's) tells them, read at start and followed as they change.
#include "desktop/webkit/DesktopAppearance.h"

#include "platform/glib/GlibPtr.h"
#include "support/RunLoop.h"
#include "support/SessionBus.h"
#include "support/SettingsPortal.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <map>
#include <string>

namespace mirn::testing {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh fixture, so the GTK setup, the session bus connection and both counters
// start over for every test.
class DesktopAppearanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTK must be initialised before the second test reads the process-wide default
        // GtkSettings.
        gtk_init(nullptr, nullptr);
        // adopt takes over the reference g_bus_get_sync returns; on failure it holds null, which
        // the assertion stops.
        bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        ASSERT_TRUE(bus);
    }

    // Every call builds a new DesktopAppearance on the fixture's bus whose observers only count
    // calls; the lambdas capture `this`, so a returned object must not outlive the fixture.
    std::unique_ptr<DesktopAppearance> follow() {
        return std::make_unique<DesktopAppearance>(
            bus.get(), DesktopAppearance::Observers{.schemeChanged = [this] { ++schemes; },
                                                    .contrastChanged = [this] { ++contrasts; }});
    }

    GRef<GDBusConnection> bus;
    int schemes = 0;
    int contrasts = 0;
};

TEST_F(DesktopAppearanceTest, ThePortalsPreferencesAreReadAndFollowed) {
    // Going by the checks below, scheme 1 reads as dark and 2 as light, while contrast 0 is normal
    // and 1 is high.
    SettingsPortal portal({{"color-scheme", 1}, {"contrast", 0}});
    auto appearance = follow();
    // The first read from the portal is reported to each observer once, so both counters reach 1
    // before anything changes.
    ASSERT_TRUE(runLoopUntil([&] { return schemes == 1 && contrasts == 1; }, 5s));
    EXPECT_TRUE(appearance->prefersDark());
    EXPECT_FALSE(appearance->highContrast());

    portal.change("contrast", 1);
    ASSERT_TRUE(runLoopUntil([&] { return contrasts == 2; }, 5s));
    EXPECT_TRUE(appearance->highContrast());
    portal.change("color-scheme", 2);
    ASSERT_TRUE(runLoopUntil([&] { return schemes == 2; }, 5s));
    EXPECT_FALSE(appearance->prefersDark());
    portal.change("color-scheme", 2);
    // The predicate never holds, so this just runs the loop for the full 200 ms and gives a stray
    // notification time to arrive.
    runLoopUntil([] { return false; }, 200ms);
    EXPECT_EQ(schemes, 2) << "an unchanged value tells nobody";
}

// Without a portal, or with one that has no preference, GTK's theme name stands in.
TEST_F(DesktopAppearanceTest, GtksThemeStandsInWithoutAPreference) {
    auto* settings = gtk_settings_get_default();
    GUnique<char> original;
    // The default settings are shared by the whole process, so the current theme name is kept and
    // put back at the end.
    g_object_get(settings, "gtk-theme-name", &original, nullptr);
    g_object_set(settings, "gtk-theme-name", "Adwaita-dark", nullptr);
    {
        auto appearance = follow();
        // With no portal there is no notification to wait for, so the loop simply runs a while
        // before the values are read.
        runLoopUntil([] { return false; }, 300ms);
        EXPECT_TRUE(appearance->prefersDark());
        EXPECT_FALSE(appearance->highContrast());
    }
    {
        // Scheme 0 is no preference: the portal still notifies once, and the dark theme name
        // decides the answer.
        SettingsPortal portal({{"color-scheme", 0}});
        auto appearance = follow();
        ASSERT_TRUE(runLoopUntil([&] { return schemes == 1; }, 5s));
        EXPECT_TRUE(appearance->prefersDark());
    }
    g_object_set(settings, "gtk-theme-name", "HighContrast", nullptr);
    // No loop runs here, so the theme fallback must already be read while the object is
    // constructed.
    EXPECT_TRUE(follow()->highContrast());
    g_object_set(settings, "gtk-theme-name", "Adwaita", nullptr);
    EXPECT_FALSE(follow()->prefersDark());
    g_object_set(settings, "gtk-theme-name", original.get(), nullptr);
}

} // namespace
} // namespace mirn::testing
