/*
 * Serves a fake org.freedesktop.portal.Settings on its own session-bus connection. The portal's
 * well-known name is requested in the constructor, so the code under test reaches this object
 * through the bus. Read answers from an in-memory map of uint32 values under
 * "org.freedesktop.appearance". change updates that map and broadcasts SettingChanged, so later
 * Reads agree with the signal.
 */
#pragma once

#include "platform/glib/GlibPtr.h"
#include "support/SessionBus.h"

#include <cstdint>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace mirn::testing {

// Introspection data for the one interface served; its first interface is what gets registered
// below.
inline constexpr const char* settingsXml = R"(<node>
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
        // Only method calls are handled, with no property getters or setters; the table is static
        // because GDBus keeps the pointer for as long as the object stays registered.
        static const GDBusInterfaceVTable vtable{answer, nullptr, nullptr, {}};
        m_object =
            g_dbus_connection_register_object(m_bus.get(), "/org/freedesktop/portal/desktop",
                                              node->interfaces[0], &vtable, this, nullptr, nullptr);
        // Flag 4 is D-Bus's do-not-queue flag: if the name is already owned, the call returns
        // without waiting in line. The reply is only checked for arriving, not for its result
        // code.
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
        // Flushing makes the signal leave the connection before change returns.
        g_dbus_connection_flush_sync(m_bus.get(), nullptr, nullptr);
    }

    // Counts every Read, including those answered NotFound.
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
        // Any other namespace, or a key missing from the map, gets the portal's NotFound error.
        if (std::string(space) != "org.freedesktop.appearance" || found == self.m_values.end()) {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.portal.Error.NotFound", "no such setting");
            return;
        }
        // The uint32 is wrapped in a variant, and "(v)" wraps it again, so a stored 1 is returned
        // as a variant holding a variant holding 1.
        GVariant* value = g_variant_new_variant(g_variant_new_uint32(found->second));
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    }

    std::map<std::string, std::uint32_t> m_values;
    GRef<GDBusConnection> m_bus;
    guint m_object = 0;
};

} // namespace mirn::testing
