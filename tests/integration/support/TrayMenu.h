#pragma once

#include "platform/glib/GlibPtr.h"

#include <gio/gio.h>
#include <optional>
#include <string>
#include <vector>

namespace mirn::testing {

// A tray item's menu as a tray host reads it over D-Bus (DBusMenu), from a connection of its own.
// Blocking calls: use it from a thread other than the one whose main loop serves the item.
class TrayMenu {
public:
    struct Entry {
        int depth = 0;
        std::string label;
        bool enabled = true;
        // DBusMenu's toggle-state: 1 checked, 0 not, -1 neither.
        int toggled = -1;
    };

    // The menu of the item at `itemPath` ("/org/ayatana/NotificationItem/<id>"), whoever on the
    // session bus serves it; nothing when no one does.
    static std::optional<TrayMenu> find(const std::string& itemPath) {
        TrayMenu menu;
        GError* error = nullptr;
        menu.m_bus = GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
            g_getenv("DBUS_SESSION_BUS_ADDRESS"),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error));
        g_clear_error(&error);
        if (!menu.m_bus)
            return std::nullopt;
        auto names = menu.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "ListNames", nullptr, "(as)");
        if (!names)
            return std::nullopt;
        GVariantIter* iter = nullptr;
        const char* name = nullptr;
        g_variant_get(names.get(), "(as)", &iter);
        while (menu.m_path.empty() && g_variant_iter_next(iter, "&s", &name)) {
            if (name[0] != ':')
                continue;
            auto reply =
                menu.call(name, itemPath.c_str(), "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)", 500);
            if (!reply)
                continue;
            GVariant* inner = nullptr;
            g_variant_get(reply.get(), "(v)", &inner);
            GOwned<GVariant, g_variant_unref> path(inner);
            menu.m_owner = name;
            menu.m_path = g_variant_get_string(path.get(), nullptr);
        }
        g_variant_iter_free(iter);
        if (menu.m_path.empty())
            return std::nullopt;
        return menu;
    }

    // What a host asks before it shows the menu; false when the item did not answer.
    bool aboutToShow() {
        return call(m_owner.c_str(), m_path.c_str(), "com.canonical.dbusmenu", "AboutToShow",
                    g_variant_new("(i)", 0), "(b)") != nullptr;
    }

    // Every entry, depth first, as the host would show it.
    std::vector<Entry> entries() {
        std::vector<Entry> found;
        const char* properties[] = {nullptr};
        auto layout = call(m_owner.c_str(), m_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii^as)", 0, -1, properties), "(u(ia{sv}av))");
        if (!layout)
            return found;
        GOwned<GVariant, g_variant_unref> root(g_variant_get_child_value(layout.get(), 1));
        collect(root.get(), 0, found);
        return found;
    }

private:
    static void collect(GVariant* node, int depth, std::vector<Entry>& found) {
        GOwned<GVariant, g_variant_unref> properties(g_variant_get_child_value(node, 1));
        Entry entry{depth, "", true, -1};
        const char* label = nullptr;
        if (g_variant_lookup(properties.get(), "label", "&s", &label))
            entry.label = label;
        gboolean enabled = TRUE;
        if (g_variant_lookup(properties.get(), "enabled", "b", &enabled))
            entry.enabled = enabled;
        gint32 toggled = -1;
        if (g_variant_lookup(properties.get(), "toggle-state", "i", &toggled))
            entry.toggled = toggled;
        if (depth > 0)
            found.push_back(entry);
        GOwned<GVariant, g_variant_unref> children(g_variant_get_child_value(node, 2));
        for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
            GOwned<GVariant, g_variant_unref> boxed(g_variant_get_child_value(children.get(), i));
            GOwned<GVariant, g_variant_unref> child(g_variant_get_variant(boxed.get()));
            collect(child.get(), depth + 1, found);
        }
    }

    GOwned<GVariant, g_variant_unref> call(const char* name, const char* path,
                                           const char* interface, const char* method,
                                           GVariant* arguments, const char* type,
                                           int timeout = 2000) {
        return GOwned<GVariant, g_variant_unref>(g_dbus_connection_call_sync(
            m_bus.get(), name, path, interface, method, arguments, G_VARIANT_TYPE(type),
            G_DBUS_CALL_FLAGS_NONE, timeout, nullptr, nullptr));
    }

    GRef<GDBusConnection> m_bus;
    std::string m_owner;
    std::string m_path;
};

} // namespace mirn::testing
