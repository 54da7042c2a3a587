#pragma once

#include "platform/glib/GlibPtr.h"

#include <gio/gio.h>

namespace mirn::testing {

// A connection of its own to the session bus, as another program on the desktop would have.
inline GRef<GDBusConnection> newSessionBusConnection() {
    GUnique<gchar> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    return GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address.get(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
}

} // namespace mirn::testing
