#include "platform/gtk/LyricPanelGtk.h"

#include "platform/glib/GlibPtr.h"
#include "platform/gtk/ApplicationGtk.h"
#include "platform/gtk/MenuModelGtk.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk-layer-shell.h>
#include <gtk/gtk.h>
#include <optional>

namespace mirn {

namespace {
// A Wayland client learns nothing of the desktop's own panels (GDK's work area is the whole
// monitor there), and KWin places layer surfaces without regard to Plasma's panels. Where the
// compositor runs XWayland with a window manager, the work area it tells X11 clients
// (_NET_WORKAREA, the first desktop's) is the area those panels leave free.
std::optional<GdkRectangle> x11WorkArea() {
    const char* name = g_getenv("DISPLAY");
    if (!name || !*name)
        return std::nullopt;
    Display* display = XOpenDisplay(name);
    if (!display)
        return std::nullopt;
    std::optional<GdkRectangle> area;
    Atom atom = XInternAtom(display, "_NET_WORKAREA", True);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (atom != None &&
        XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 4, False, XA_CARDINAL,
                           &type, &format, &count, &remaining, &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 4) {
        const auto* values = reinterpret_cast<const long*>(data);
        area = GdkRectangle{int(values[0]), int(values[1]), int(values[2]), int(values[3])};
    }
    if (data)
        XFree(data);
    XCloseDisplay(display);
    return area;
}

} // namespace

struct LyricPanelGtk::Impl {
    LyricPanelContent& view;
    MainQueue& mainQueue;
    Clock& clock;
    GtkWidget* window = nullptr;
    Rect frame{0, 0, 760, 140};
    bool ignoresMouse = false;
    std::string cursorName = "default";
    // A layer surface of the compositor (Wayland): placed by margins, not by moves, and its
    // pointer positions are known only relative to itself.
    bool layered = false;
    // Shown by its owner; while it steps aside it is unmapped but still counts as shown.
    bool shown = false;
    // An X11 window on XWayland: the compositor does not take its input shape (XWayland 22 never
    // passes an X input shape on as the surface's input region), so a locked panel swallows the
    // clicks meant for native Wayland windows below it. Instead it steps aside while the pointer
    // is over it, and comes back once the pointer has left or rested for `stepAsideRest`.
    bool stepsAside = false;
    bool steppedAside = false;
    Uptime steppedAt{};
    guint pointerWatch = 0;
    static constexpr guint pointerInterval = 100;
    static constexpr auto stepAsideRest = std::chrono::seconds(2);

    double screenX(double x, double xRoot) const { return layered ? frame.x + x : xRoot; }
    double screenY(double y, double yRoot) const { return layered ? frame.y + y : yRoot; }

    // Where the compositor offers layer surfaces (wlroots compositors, KDE), the panel is one on
    // the overlay layer: above every window, never given the keyboard. It keeps clear of the
    // desktop's own panels (their exclusive zones, which GDK's work area does not show on
    // Wayland) by being placed from the bottom of the area they leave free, where its default
    // place is measured from.
    void makeLayerSurface() {
        // Asked of the compositor directly: the library's own check warns where there are none.
        if (!GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(window)) || !waylandOffersLayerShell())
            return;
        auto* toplevel = GTK_WINDOW(window);
        gtk_layer_init_for_window(toplevel);
        gtk_layer_set_namespace(toplevel, "mirn-lyrics");
        gtk_layer_set_layer(toplevel, GTK_LAYER_SHELL_LAYER_OVERLAY);
        gtk_layer_set_keyboard_mode(toplevel, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
        gtk_layer_set_exclusive_zone(toplevel, 0);
        gtk_layer_set_anchor(toplevel, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
        gtk_layer_set_anchor(toplevel, GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
        layered = true;
    }

    // Puts the window where `frame` says: a move on X11, margins from the monitor's bottom-left
    // corner on a layer surface.
    void place() {
        auto* toplevel = GTK_WINDOW(window);
        int x = static_cast<int>(frame.x), y = static_cast<int>(frame.y);
        if (!layered) {
            gtk_window_move(toplevel, x, y);
            return;
        }
        GdkDisplay* display = gtk_widget_get_display(window);
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
        GdkRectangle area{};
        if (monitor)
            gdk_monitor_get_geometry(monitor, &area);
        gtk_layer_set_monitor(toplevel, monitor);
        gtk_layer_set_margin(toplevel, GTK_LAYER_SHELL_EDGE_LEFT, x - area.x);
        int bottom = area.y + area.height - (y + static_cast<int>(frame.height));
        gtk_layer_set_margin(toplevel, GTK_LAYER_SHELL_EDGE_BOTTOM, bottom);
    }

    bool pointerOver() const {
        GdkDisplay* display = gtk_widget_get_display(window);
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer)
            return false;
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        return x >= frame.x && y >= frame.y && x < frame.maxX() && y < frame.maxY();
    }

    static gboolean watchPointer(gpointer data) {
        static_cast<Impl*>(data)->stepAsideIfPointed();
        return G_SOURCE_CONTINUE;
    }

    // While the panel is aside the pointer's position is only known again once it is over an
    // X11 window, so the panel also comes back after a rest and steps aside again at once when
    // the pointer is still there.
    void stepAsideIfPointed() {
        bool over = pointerOver();
        if (!steppedAside && over) {
            steppedAside = true;
            steppedAt = clock.uptime();
            gtk_widget_hide(window);
        } else if (steppedAside && (!over || clock.uptime() - steppedAt >= stepAsideRest)) {
            comeBack();
        }
    }

    void comeBack() {
        if (!steppedAside)
            return;
        steppedAside = false;
        gtk_widget_show(window);
        place();
    }

    // The pointer is watched only while a locked panel shows on XWayland.
    void followPointer() {
        bool wanted = stepsAside && ignoresMouse && shown;
        if (wanted && !pointerWatch)
            pointerWatch = g_timeout_add(pointerInterval, watchPointer, this);
        if (!wanted && pointerWatch) {
            g_source_remove(pointerWatch);
            pointerWatch = 0;
        }
        if (!wanted)
            comeBack();
    }

    void applyInputShape() {
        if (!gtk_widget_get_realized(window))
            return;
        if (ignoresMouse) {
            GOwned<cairo_region_t, cairo_region_destroy> empty(cairo_region_create());
            gtk_widget_input_shape_combine_region(window, empty.get());
        } else {
            gtk_widget_input_shape_combine_region(window, nullptr);
        }
        // On Wayland the new input region reaches the compositor with the next frame.
        gtk_widget_queue_draw(window);
    }

    static void realized(GtkWidget*, gpointer data) { static_cast<Impl*>(data)->applyInputShape(); }
    static gboolean draw(GtkWidget*, cairo_t* cr, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        impl->view.draw(cr, uptimeInSeconds(impl->clock.uptime()));
        return TRUE;
    }
    static gboolean pressed(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (event->type != GDK_BUTTON_PRESS)
            return TRUE;
        if (event->button == 3) {
            auto model = impl->view.contextMenu();
            if (!model.empty()) {
                GtkWidget* menu = gtkMenuFrom(model, impl->mainQueue);
                destroyMenuWhenClosed(menu);
                gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(event));
            }
            return TRUE;
        }
        if (event->button == 1)
            impl->view.mouseDown(event->x, event->y, impl->screenX(event->x, event->x_root),
                                 impl->screenY(event->y, event->y_root));
        return TRUE;
    }
    static gboolean motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (impl->view.dragging())
            impl->view.mouseDragged(impl->screenX(event->x, event->x_root),
                                    impl->screenY(event->y, event->y_root));
        else
            impl->showCursor(impl->view.edges(event->x, event->y));
        return TRUE;
    }

    // Left or right edge alone: the left-right resize cursor; no edge: the arrow; anything else
    // (top, bottom, a corner): the up-down resize cursor.
    void showCursor(int edges) {
        const char* name = edges == 0                 ? "default"
                           : edges == 1 || edges == 2 ? "ew-resize"
                                                      : "ns-resize";
        if (cursorName == name)
            return;
        cursorName = name;
        GdkWindow* surface = gtk_widget_get_window(window);
        if (!surface)
            return;
        auto cursor =
            GRef<GdkCursor>::adopt(gdk_cursor_new_from_name(gdk_window_get_display(surface), name));
        gdk_window_set_cursor(surface, cursor.get());
    }
    static gboolean released(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        bool inside = event->x >= 0 && event->y >= 0 && event->x < impl->frame.width &&
                      event->y < impl->frame.height;
        impl->view.mouseUp(inside);
        return TRUE;
    }
    static gboolean crossing(GtkWidget*, GdkEventCrossing* event, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (event->type == GDK_ENTER_NOTIFY) {
            impl->view.mouseEntered();
        } else {
            impl->view.mouseExited();
            impl->showCursor(0);
        }
        return TRUE;
    }
};

bool LyricPanelGtk::layerSurface() const {
    return m_impl->layered;
}

bool LyricPanelGtk::keptAbove() const {
    return m_impl->layered || !GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
}

LyricPanelGtk::LyricPanelGtk(LyricPanelContent& view, MainQueue& mainQueue, Clock& clock)
    : m_impl(new Impl{view, mainQueue, clock}) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    m_impl->window = window;
    gtk_window_set_title(GTK_WINDOW(window), "Brackel悬浮歌词");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_stick(GTK_WINDOW(window));
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_UTILITY);
    m_impl->makeLayerSurface();
    GdkDisplay* display = gtk_widget_get_display(window);
    m_impl->stepsAside =
        !m_impl->layered && GDK_IS_X11_DISPLAY(display) && g_getenv("WAYLAND_DISPLAY") != nullptr;
    gtk_widget_set_app_paintable(window, TRUE);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
        gtk_widget_set_visual(window, rgba);
    gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                      GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK |
                                      GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(window, "draw", G_CALLBACK(Impl::draw), m_impl.get());
    g_signal_connect(window, "button-press-event", G_CALLBACK(Impl::pressed), m_impl.get());
    g_signal_connect(window, "button-release-event", G_CALLBACK(Impl::released), m_impl.get());
    g_signal_connect(window, "motion-notify-event", G_CALLBACK(Impl::motion), m_impl.get());
    g_signal_connect(window, "enter-notify-event", G_CALLBACK(Impl::crossing), m_impl.get());
    g_signal_connect(window, "leave-notify-event", G_CALLBACK(Impl::crossing), m_impl.get());
    g_signal_connect(window, "realize", G_CALLBACK(Impl::realized), m_impl.get());
    gtk_window_set_default_size(GTK_WINDOW(window), 760, 140);
    if (m_impl->layered)
        gtk_widget_set_size_request(window, 760, 140);
}

LyricPanelGtk::~LyricPanelGtk() {
    if (m_impl->pointerWatch)
        g_source_remove(m_impl->pointerWatch);
    g_signal_handlers_disconnect_by_data(m_impl->window, m_impl.get());
    gtk_widget_destroy(m_impl->window);
}

Rect LyricPanelGtk::frame() const {
    return m_impl->frame;
}

void LyricPanelGtk::setFrame(const Rect& frame) {
    m_impl->frame = frame;
    auto* window = GTK_WINDOW(m_impl->window);
    m_impl->place();
    int width = std::max(1, static_cast<int>(frame.width));
    int height = std::max(1, static_cast<int>(frame.height));
    // A layer surface takes its size from the window's request; without one GTK never paints it.
    if (m_impl->layered)
        gtk_widget_set_size_request(m_impl->window, width, height);
    gtk_window_resize(window, width, height);
}

bool LyricPanelGtk::visible() const {
    return m_impl->shown;
}

void LyricPanelGtk::orderFront() {
    m_impl->shown = true;
    if (!m_impl->steppedAside)
        gtk_widget_show(m_impl->window);
    m_impl->place();
    m_impl->applyInputShape();
    m_impl->followPointer();
}

void LyricPanelGtk::orderOut() {
    m_impl->shown = false;
    m_impl->followPointer();
    gtk_widget_hide(m_impl->window);
}

void LyricPanelGtk::setIgnoresMouse(bool ignores) {
    if (ignores == m_impl->ignoresMouse)
        return;
    m_impl->ignoresMouse = ignores;
    m_impl->applyInputShape();
    m_impl->followPointer();
}

void LyricPanelGtk::redraw() {
    gtk_widget_queue_draw(m_impl->window);
}

std::vector<Screen> LyricPanelGtk::screens() const {
    std::vector<Screen> screens;
    GdkDisplay* display = gtk_widget_get_display(m_impl->window);
    auto x11Area = m_impl->layered ? x11WorkArea() : std::nullopt;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle geometry, workarea;
        gdk_monitor_get_geometry(monitor, &geometry);
        gdk_monitor_get_workarea(monitor, &workarea);
        if (x11Area)
            gdk_rectangle_intersect(&geometry, &*x11Area, &workarea);
        Screen screen{{double(geometry.x), double(geometry.y), double(geometry.width),
                       double(geometry.height)},
                      {double(workarea.x), double(workarea.y), double(workarea.width),
                       double(workarea.height)}};
        if (monitor == primary)
            screens.insert(screens.begin(), screen);
        else
            screens.push_back(screen);
    }
    return screens;
}

void* LyricPanelGtk::window() const {
    return m_impl->window;
}

} // namespace mirn
