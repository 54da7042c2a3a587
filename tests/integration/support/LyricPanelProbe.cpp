// Shows the floating lyrics panel, locked, on the session's display (GDK_BACKEND and
// WAYLAND_DISPLAY from the environment) and prints, as one JSON line per placement, what the
// compositor was asked for: whether the panel is a layer surface, its layer and keyboard mode,
// its margins. "--click-through" then counts the clicks that reach it and what lies below.
#include "platform/Json.h"
#include "platform/glib/MainQueueGLib.h"
#include "platform/gtk/ApplicationGtk.h"
#include "platform/gtk/LyricPanelGtk.h"
#include "support/RunLoop.h"

#include <gtk-layer-shell.h>
#include <gtk/gtk.h>
#include <iostream>

namespace {

using namespace std::chrono_literals;

class Blank final : public mirn::LyricPanelContent {
public:
    void draw(cairo_t* cr, double) override {
        cairo_set_source_rgba(cr, 0.1, 0.1, 0.1, 0.8);
        cairo_paint(cr);
        ++draws;
    }
    int edges(double, double) const override { return 0; }
    void mouseDown(double, double, double, double) override { ++presses; }
    void mouseDragged(double, double) override {}
    void mouseUp(bool) override {}
    void mouseEntered() override {}
    void mouseExited() override {}
    bool dragging() const override { return false; }
    mirn::MenuModel contextMenu() override { return {}; }

    int presses = 0;
    int draws = 0;
};

mirn::Json placement(mirn::LyricPanelGtk& panel) {
    auto* window = GTK_WINDOW(panel.window());
    bool layered = panel.layerSurface();
    // Where the panel's top stands on a screen without the desktop's own panels: placed from the
    // monitor's bottom edge.
    GdkRectangle area{};
    if (GdkMonitor* monitor =
            gdk_display_get_monitor(gtk_widget_get_display(GTK_WIDGET(window)), 0))
        gdk_monitor_get_geometry(monitor, &area);
    int top = layered ? area.y + area.height -
                            gtk_layer_get_margin(window, GTK_LAYER_SHELL_EDGE_BOTTOM) -
                            static_cast<int>(panel.frame().height)
                      : -1;
    return {
        {"layer", layered},
        {"keptAbove", panel.keptAbove()},
        {"mapped", bool(gtk_widget_get_mapped(GTK_WIDGET(window)))},
        {"overlay", layered && gtk_layer_get_layer(window) == GTK_LAYER_SHELL_LAYER_OVERLAY},
        {"keyboard", layered ? int(gtk_layer_get_keyboard_mode(window)) : -1},
        {"left", layered ? gtk_layer_get_margin(window, GTK_LAYER_SHELL_EDGE_LEFT) : -1},
        {"top", top},
        {"bottomAnchored", layered && gtk_layer_get_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM)},
        {"exclusiveZone", layered ? gtk_layer_get_exclusive_zone(window) : -2}};
}

} // namespace

// Counts the single presses of the left button a window receives.
void countPresses(GtkWidget* window, int* presses) {
    gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(window, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer count) -> gboolean {
                         if (event->type == GDK_BUTTON_PRESS && event->button == 1)
                             ++*static_cast<int*>(count);
                         return TRUE;
                     }),
                     presses);
}

// With "--click-through": a window fills the output under the panel; the probe says "locked",
// counts the presses each gets until the next 'n' on standard input, unlocks the panel, says
// "unlocked", counts again until the next 'n', and prints both counts.
int clickThrough(mirn::LyricPanelGtk& panel, Blank& content) {
    GtkWidget* below = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(below), "below");
    int belowPresses = 0;
    int& panelPresses = content.presses;
    countPresses(below, &belowPresses);
    gtk_widget_show_all(below);
    mirn::testing::runLoopUntil([&] { return gtk_widget_get_mapped(below); }, 3s);
    mirn::testing::runLoopUntil([] { return false; }, 500ms);
    auto round = [&](const char* name) {
        belowPresses = panelPresses = 0;
        std::cout << mirn::Json{{"ready", name}}.dump() << std::endl;
        bool next = false;
        GIOChannel* input = g_io_channel_unix_new(0);
        guint watch = g_io_add_watch(
            input, G_IO_IN,
            +[](GIOChannel* channel, GIOCondition, gpointer flag) -> gboolean {
                gchar c = 0;
                gsize read = 0;
                g_io_channel_read_chars(channel, &c, 1, &read, nullptr);
                *static_cast<bool*>(flag) = true;
                return TRUE;
            },
            &next);
        mirn::testing::runLoopUntil([&] { return next; }, 10s);
        g_source_remove(watch);
        g_io_channel_unref(input);
        return mirn::Json{{"below", belowPresses}, {"panel", panelPresses}};
    };
    auto locked = round("locked");
    // The unlock reaches the compositor with the frame it asks for.
    int drawn = content.draws;
    panel.setIgnoresMouse(false);
    mirn::testing::runLoopUntil([&] { return content.draws > drawn; }, 2s);
    mirn::testing::runLoopUntil([] { return false; }, 200ms);
    auto unlocked = round("unlocked");
    std::cout << mirn::Json{{"locked", locked}, {"unlocked", unlocked}}.dump() << std::endl;
    return 0;
}

int main(int argc, char** argv) {
    bool offered = mirn::waylandOffersLayerShell();
    if (!mirn::ApplicationGtk::initialize(argc, argv, false))
        return 2;
    mirn::MainQueueGLib queue;
    Blank content;
    mirn::LyricPanelGtk panel(content, queue, mirn::systemClock());
    panel.setFrame({200, 150, 760, 140});
    panel.orderFront();
    panel.setIgnoresMouse(true);
    mirn::testing::runLoopUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(panel.window())); },
                                5s);
    auto first = placement(panel);
    first["offered"] = offered;
    first["wayland"] =
        std::string(G_OBJECT_TYPE_NAME(gdk_display_get_default())) == "GdkWaylandDisplay";
    std::cout << first.dump() << std::endl;
    panel.setFrame({320, 260, 760, 140});
    mirn::testing::runLoopUntil([] { return false; }, 200ms);
    std::cout << placement(panel).dump() << std::endl;
    if (argc > 1 && std::string(argv[1]) == "--click-through")
        return clickThrough(panel, content);
    return 0;
}
