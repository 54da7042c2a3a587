// Shows the floating lyrics panel on the session's display (GDK_BACKEND and WAYLAND_DISPLAY
// from the environment) and prints, as one JSON line per placement, what the compositor was
// asked for: whether the panel is a layer surface, its layer and keyboard mode, its margins.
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
    }
    int edges(double, double) const override { return 0; }
    void mouseDown(double, double, double, double) override {}
    void mouseDragged(double, double) override {}
    void mouseUp(bool) override {}
    void mouseEntered() override {}
    void mouseExited() override {}
    bool dragging() const override { return false; }
    mirn::MenuModel contextMenu() override { return {}; }
};

mirn::Json placement(mirn::LyricPanelGtk& panel) {
    auto* window = GTK_WINDOW(panel.window());
    bool layered = panel.layerSurface();
    return {{"layer", layered},
            {"mapped", bool(gtk_widget_get_mapped(GTK_WIDGET(window)))},
            {"overlay", layered && gtk_layer_get_layer(window) == GTK_LAYER_SHELL_LAYER_OVERLAY},
            {"keyboard", layered ? int(gtk_layer_get_keyboard_mode(window)) : -1},
            {"left", layered ? gtk_layer_get_margin(window, GTK_LAYER_SHELL_EDGE_LEFT) : -1},
            {"top", layered ? gtk_layer_get_margin(window, GTK_LAYER_SHELL_EDGE_TOP) : -1}};
}

} // namespace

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
    return 0;
}
