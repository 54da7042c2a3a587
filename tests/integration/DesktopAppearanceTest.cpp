// The desktop's dark and contrast preferences as the settings portal on a real session bus (the
// hermetic environment's) tells them, read at start and followed as they change.
#include "desktop/webkit/DesktopAppearance.h"

#include "platform/glib/GlibPtr.h"
#include "support/RunLoop.h"
#include "support/SessionBus.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <map>
#include <string>

namespace mirn::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* settingsXml = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
  </interface>
</node>)";

// A settings portal on a connection of its own, answering "Read" the way the portal has long
// done (the value wrapped in one variant more) and sending "SettingChanged" when told to.
class SettingsPortal {
public:
    explicit SettingsPortal(std::map<std::string, std::uint32_t> values)
        : m_values(std::move(values)), m_bus(newSessionBusConnection()) {
        GOwned<GDBusNodeInfo, g_dbus_node_info_unref> node(
            g_dbus_node_info_new_for_xml(settingsXml, nullptr));
        static const GDBusInterfaceVTable vtable{answer, nullptr, nullptr, {}};
        m_object =
            g_dbus_connection_register_object(m_bus.get(), "/org/freedesktop/portal/desktop",
                                              node->interfaces[0], &vtable, this, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            m_bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        EXPECT_NE(reply, nullptr);
        if (reply)
            g_variant_unref(reply);
    }
    ~SettingsPortal() {
        g_dbus_connection_unregister_object(m_bus.get(), m_object);
        g_dbus_connection_close_sync(m_bus.get(), nullptr, nullptr);
    }

    void change(const char* key, std::uint32_t value) {
        m_values[key] = value;
        g_dbus_connection_emit_signal(
            m_bus.get(), nullptr, "/org/freedesktop/portal/desktop",
            "org.freedesktop.portal.Settings", "SettingChanged",
            g_variant_new("(ssv)", "org.freedesktop.appearance", key, g_variant_new_uint32(value)),
            nullptr);
        g_dbus_connection_flush_sync(m_bus.get(), nullptr, nullptr);
    }

    int reads = 0;

private:
    static void answer(GDBusConnection*, const char*, const char*, const char*, const char*,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto& self = *static_cast<SettingsPortal*>(data);
        const char* space = nullptr;
        const char* key = nullptr;
        g_variant_get(parameters, "(&s&s)", &space, &key);
        ++self.reads;
        auto found = self.m_values.find(key);
        if (std::string(space) != "org.freedesktop.appearance" || found == self.m_values.end()) {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.portal.Error.NotFound", "no such setting");
            return;
        }
        GVariant* value = g_variant_new_variant(g_variant_new_uint32(found->second));
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    }

    std::map<std::string, std::uint32_t> m_values;
    GRef<GDBusConnection> m_bus;
    guint m_object = 0;
};

class DesktopAppearanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        gtk_init(nullptr, nullptr);
        bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        ASSERT_TRUE(bus);
    }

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
    SettingsPortal portal({{"color-scheme", 1}, {"contrast", 0}});
    auto appearance = follow();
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
    runLoopUntil([] { return false; }, 200ms);
    EXPECT_EQ(schemes, 2) << "an unchanged value tells nobody";
}

// Without a portal, or with one that has no preference, GTK's theme name stands in.
TEST_F(DesktopAppearanceTest, GtksThemeStandsInWithoutAPreference) {
    auto* settings = gtk_settings_get_default();
    GUnique<char> original;
    g_object_get(settings, "gtk-theme-name", &original, nullptr);
    g_object_set(settings, "gtk-theme-name", "Adwaita-dark", nullptr);
    {
        auto appearance = follow();
        runLoopUntil([] { return false; }, 300ms);
        EXPECT_TRUE(appearance->prefersDark());
        EXPECT_FALSE(appearance->highContrast());
    }
    {
        SettingsPortal portal({{"color-scheme", 0}});
        auto appearance = follow();
        ASSERT_TRUE(runLoopUntil([&] { return schemes == 1; }, 5s));
        EXPECT_TRUE(appearance->prefersDark());
    }
    g_object_set(settings, "gtk-theme-name", "HighContrast", nullptr);
    EXPECT_TRUE(follow()->highContrast());
    g_object_set(settings, "gtk-theme-name", "Adwaita", nullptr);
    EXPECT_FALSE(follow()->prefersDark());
    g_object_set(settings, "gtk-theme-name", original.get(), nullptr);
}

} // namespace
} // namespace mirn::testing
