#include "platform/gtk/StatusItemAppIndicator.h"

#include "platform/glib/GlibPtr.h"
#include "platform/gtk/MenuModelGtk.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

namespace mirn {

namespace {
// The name a StatusNotifierItem host's watcher owns (GNOME's AppIndicator extension, Plasma's
// kded, Xfce's tray plugin).
constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
} // namespace

// The indicator falls back to a GtkStatusIcon (an X11 XEmbed tray icon) while no
// StatusNotifierItem host is on the bus. That fallback reads past the end of the icon theme's
// search path whenever the indicator has an icon theme path (libayatana-appindicator 0.5.92; it
// crashed the agent now and then), warns on every change outside X11, and shows no label: the
// indicator has none, and where no host is on the bus the control window is the way in.
struct MirnIndicator {
    AppIndicator parent;
};
struct MirnIndicatorClass {
    AppIndicatorClass parent;
};
G_DEFINE_TYPE(MirnIndicator, mirn_indicator, APP_INDICATOR_TYPE)

static void mirn_indicator_class_init(MirnIndicatorClass* klass) {
    APP_INDICATOR_CLASS(klass)->fallback = nullptr;
}

static void mirn_indicator_init(MirnIndicator*) {}

struct StatusItemAppIndicator::Impl {
    MainQueue& mainQueue;
    GRef<AppIndicator> indicator;
    GtkWidget* menu = nullptr; // owned by the indicator once set
    std::function<void()> menuWillOpen;
    std::function<void()> hostChanged;
    bool watcherPresent = false;
    guint watch = 0;

    static void watcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        static_cast<Impl*>(data)->setWatcherPresent(true);
    }
    static void watcherVanished(GDBusConnection*, const gchar*, gpointer data) {
        static_cast<Impl*>(data)->setWatcherPresent(false);
    }
    void setWatcherPresent(bool present) {
        watcherPresent = present;
        if (hostChanged)
            hostChanged();
    }

    static void menuShown(GtkWidget*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (impl->menuWillOpen)
            impl->mainQueue.post([impl] {
                if (impl->menuWillOpen)
                    impl->menuWillOpen();
            });
    }

    // A tray host showing the menu over D-Bus asks "AboutToShow" of its root first (GTK's own
    // "show" is not sent then); the menu is made afresh and the host told to read it again.
    static gboolean hostWillShow(DbusmenuMenuitem*, gpointer data) {
        menuShown(nullptr, data);
        return TRUE;
    }

    static void rootChanged(GObject* server, GParamSpec*, gpointer data) {
        DbusmenuMenuitem* root = nullptr;
        g_object_get(server, DBUSMENU_SERVER_PROP_ROOT_NODE, &root, nullptr);
        auto owned = GRef<DbusmenuMenuitem>::adopt(root);
        if (root && !g_signal_handler_find(root, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, data))
            g_signal_connect(root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW, G_CALLBACK(hostWillShow),
                             data);
    }

    void followHostRequests() {
        DbusmenuServer* server = nullptr;
        g_object_get(indicator.get(), "dbus-menu-server", &server, nullptr);
        auto owned = GRef<DbusmenuServer>::adopt(server);
        if (!server)
            return;
        g_signal_connect(server, "notify::" DBUSMENU_SERVER_PROP_ROOT_NODE, G_CALLBACK(rootChanged),
                         this);
        rootChanged(G_OBJECT(server), nullptr, this);
        menuServer = std::move(owned);
    }

    GRef<DbusmenuServer> menuServer;
};

StatusItemAppIndicator::StatusItemAppIndicator(MainQueue& mainQueue, std::string identifier,
                                               std::filesystem::path iconDirectory)
    : m_impl(new Impl{mainQueue, {}, nullptr, {}, {}, false, 0, {}}) {
    m_impl->indicator = GRef<AppIndicator>::adopt(APP_INDICATOR(g_object_new(
        mirn_indicator_get_type(), "id", identifier.c_str(), "category", "ApplicationStatus",
        "icon-name", "hifispeaker", "icon-theme-path", iconDirectory.c_str(), nullptr)));
    m_impl->menu = gtk_menu_new();
    g_signal_connect(m_impl->menu, "show", G_CALLBACK(Impl::menuShown), m_impl.get());
    app_indicator_set_menu(m_impl->indicator.get(), GTK_MENU(m_impl->menu));
    app_indicator_set_status(m_impl->indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
    m_impl->followHostRequests();
    m_impl->watch =
        g_bus_watch_name(G_BUS_TYPE_SESSION, watcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                         Impl::watcherAppeared, Impl::watcherVanished, m_impl.get(), nullptr);
}

StatusItemAppIndicator::~StatusItemAppIndicator() {
    g_signal_handlers_disconnect_by_data(m_impl->menu, m_impl.get());
    if (m_impl->menuServer) {
        g_signal_handlers_disconnect_by_data(m_impl->menuServer.get(), m_impl.get());
        DbusmenuMenuitem* root = nullptr;
        g_object_get(m_impl->menuServer.get(), DBUSMENU_SERVER_PROP_ROOT_NODE, &root, nullptr);
        if (auto owned = GRef<DbusmenuMenuitem>::adopt(root))
            g_signal_handlers_disconnect_by_data(owned.get(), m_impl.get());
    }
    if (m_impl->watch)
        g_bus_unwatch_name(m_impl->watch);
    app_indicator_set_status(m_impl->indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
}

void StatusItemAppIndicator::showLabel(const std::string& label, const std::string& guide) {
    app_indicator_set_label(m_impl->indicator.get(), label.c_str(), guide.c_str());
}

bool StatusItemAppIndicator::hostAvailable() const {
    return m_impl->watcherPresent;
}

void StatusItemAppIndicator::setHostChanged(std::function<void()> handler) {
    m_impl->hostChanged = std::move(handler);
}

void StatusItemAppIndicator::showIcon(const std::string& iconName, const std::string& description) {
    app_indicator_set_icon_full(m_impl->indicator.get(), iconName.c_str(), description.c_str());
    app_indicator_set_title(m_impl->indicator.get(), description.c_str());
}

void StatusItemAppIndicator::setMenu(MenuModel menu) {
    GtkContainer* container = GTK_CONTAINER(m_impl->menu);
    GOwned<GList, g_list_free> children(gtk_container_get_children(container));
    for (GList* child = children.get(); child; child = child->next)
        gtk_widget_destroy(GTK_WIDGET(child->data));
    fillGtkMenu(GTK_MENU_SHELL(m_impl->menu), menu, m_impl->mainQueue);
}

void StatusItemAppIndicator::setMenuWillOpen(std::function<void()> handler) {
    m_impl->menuWillOpen = std::move(handler);
}

// FIXME: a StatusNotifierItem cannot be asked to open its menu from the application side; the
// menu pops up at the pointer instead, which is where the user's attention is after a link.
void StatusItemAppIndicator::openMenu() {
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* root = gdk_get_default_root_window();
    if (!display || !root)
        return;
    GdkRectangle at{0, 0, 1, 1};
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer)
        return;
    gdk_device_get_position(pointer, nullptr, &at.x, &at.y);
    gtk_menu_popup_at_rect(GTK_MENU(m_impl->menu), root, &at, GDK_GRAVITY_SOUTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
}

void* StatusItemAppIndicator::gtkMenu() const {
    return m_impl->menu;
}

} // namespace mirn
