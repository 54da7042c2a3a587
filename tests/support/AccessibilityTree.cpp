// Prints the accessibility tree of the application NAME as assistive technology reads it over
// the session's accessibility bus (AT-SPI): one JSON line a node, {"depth", "role", "name"}, the
// application first, following children across processes (the web view's page lives in its web
// process). Exits 1 when no application of that name is on the bus.
//
// Usage: accessibility-tree NAME [MAX_NODES]
#include "platform/Json.h"
#include "platform/glib/GlibPtr.h"

#include <cstdio>
#include <cstdlib>
#include <gio/gio.h>
#include <string>
#include <utility>
#include <vector>

namespace {

using mirn::GOwned;
using mirn::GRef;
using mirn::Json;

constexpr const char* accessible = "org.a11y.atspi.Accessible";
constexpr int callTimeout = 5000;

GRef<GDBusConnection> accessibilityBus() {
    auto session =
        GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!session)
        return {};
    GOwned<GVariant, g_variant_unref> reply(g_dbus_connection_call_sync(
        session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, callTimeout, nullptr, nullptr));
    if (!reply)
        return {};
    const char* address = nullptr;
    g_variant_get(reply.get(), "(&s)", &address);
    return GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
}

struct Node {
    std::string bus;
    std::string path;
};

GOwned<GVariant, g_variant_unref> call(GDBusConnection* bus, const Node& node, const char* method,
                                       GVariant* arguments, const char* type,
                                       const char* interface = accessible) {
    return GOwned<GVariant, g_variant_unref>(g_dbus_connection_call_sync(
        bus, node.bus.c_str(), node.path.c_str(), interface, method, arguments,
        G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, callTimeout, nullptr, nullptr));
}

// One of the node's accessible properties, when it has it with the type `type`.
GOwned<GVariant, g_variant_unref> property(GDBusConnection* bus, const Node& node, const char* name,
                                           const GVariantType* type) {
    auto reply = call(bus, node, "Get", g_variant_new("(ss)", accessible, name), "(v)",
                      "org.freedesktop.DBus.Properties");
    if (!reply)
        return {};
    GVariant* inner = nullptr;
    g_variant_get(reply.get(), "(v)", &inner);
    GOwned<GVariant, g_variant_unref> value(inner);
    return g_variant_is_of_type(value.get(), type) ? std::move(value) : nullptr;
}

std::string nameOf(GDBusConnection* bus, const Node& node) {
    auto name = property(bus, node, "Name", G_VARIANT_TYPE_STRING);
    return name ? g_variant_get_string(name.get(), nullptr) : "";
}

std::string text(GDBusConnection* bus, const Node& node, const char* method) {
    auto reply = call(bus, node, method, nullptr, "(s)");
    const char* text = nullptr;
    if (!reply)
        return "";
    g_variant_get(reply.get(), "(&s)", &text);
    return text;
}

// The web process leaves the role's name empty and gives it only in the localized form (the
// reader runs in the C locale).
std::string roleOf(GDBusConnection* bus, const Node& node) {
    auto role = text(bus, node, "GetRoleName");
    return role.empty() ? text(bus, node, "GetLocalizedRoleName") : role;
}

int childCountOf(GDBusConnection* bus, const Node& node) {
    auto count = property(bus, node, "ChildCount", G_VARIANT_TYPE_INT32);
    return count ? g_variant_get_int32(count.get()) : 0;
}

// Children one index at a time, as screen readers ask: a socket (the web view) answers with the
// plug it embeds only this way, not in GetChildren.
std::vector<Node> childrenOf(GDBusConnection* bus, const Node& node) {
    std::vector<Node> children;
    int count = childCountOf(bus, node);
    for (int index = 0; index < count; ++index) {
        auto reply = call(bus, node, "GetChildAtIndex", g_variant_new("(i)", index), "((so))");
        if (!reply)
            continue;
        const char* name = nullptr;
        const char* path = nullptr;
        g_variant_get(reply.get(), "((&s&o))", &name, &path);
        if (std::string(path) != "/org/a11y/atspi/null")
            children.push_back({name, path});
    }
    return children;
}

void print(GDBusConnection* bus, const Node& node, int depth, int& budget) {
    if (budget-- <= 0 || depth > 40)
        return;
    Json line{{"depth", depth}, {"role", roleOf(bus, node)}, {"name", nameOf(bus, node)}};
    std::printf("%s\n", line.dump().c_str());
    for (const auto& child : childrenOf(bus, node))
        print(bus, child, depth + 1, budget);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: accessibility-tree NAME [MAX_NODES]\n");
        return 2;
    }
    std::string wanted = argv[1];
    int budget = argc > 2 ? std::atoi(argv[2]) : 4000;
    auto bus = accessibilityBus();
    if (!bus) {
        std::fprintf(stderr, "accessibility-tree: no accessibility bus\n");
        return 1;
    }
    Node registry{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
    for (const auto& application : childrenOf(bus.get(), registry)) {
        if (nameOf(bus.get(), application) != wanted)
            continue;
        print(bus.get(), application, 0, budget);
        return 0;
    }
    std::fprintf(stderr, "accessibility-tree: no application named %s\n", wanted.c_str());
    return 1;
}
