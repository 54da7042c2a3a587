/*
 * Builds GtkMenus from a MenuModel. Each item becomes a separator, a check item (when its state is
 * on) or a plain item, and its face is a label, with a drawn coloured dot before it when it has a
 * mark. Choosing an item copies it into a heap context owned by the signal connection and posts
 * its action to the main queue, so the action runs after GTK's signal handling ends. Submenus are
 * built recursively and share the same tagged map. A popped-up menu is destroyed from an idle
 * callback after it closes.
 */
#include "platform/gtk/MenuModelGtk.h"

#include "platform/glib/GlibPtr.h"

#include <gtk/gtk.h>

namespace mirn {

namespace {
// Holds a copy of the item rather than a reference, so it stays valid however the model changes;
// deleteContext frees it when the signal connection is dropped.
struct ActivationContext {
    MainQueue* mainQueue;
    MenuItem item;
};

void activateItem(GtkMenuItem*, gpointer data) {
    auto* context = static_cast<ActivationContext*>(data);
    // The item is copied again into the posted task, because the context dies with the widget, and
    // an action may destroy that widget by rebuilding the menu.
    context->mainQueue->post([item = context->item] {
        if (item.action)
            item.action(item);
    });
}

void deleteContext(gpointer data, GClosure*) {
    delete static_cast<ActivationContext*>(data);
}

constexpr int markSize = 14;
constexpr double markDiameter = 8;

GdkRGBA markColour(MenuItem::Mark mark) {
    switch (mark) {
    case MenuItem::Mark::available:
        return {0.20, 0.66, 0.33, 1};
    case MenuItem::Mark::unavailable:
        return {0.88, 0.24, 0.20, 1};
    // Mark::none, and any mark not listed above, is drawn grey.
    default:
        return {0.56, 0.56, 0.58, 1};
    }
}

gboolean destroyWidget(gpointer widget) {
    gtk_widget_destroy(GTK_WIDGET(widget));
    return G_SOURCE_REMOVE;
}

// Destroying at idle, not inside "deactivate", lets the chosen item's activation be handled first.
void destroyWhenClosed(GtkWidget* menu, gpointer) {
    g_idle_add(destroyWidget, menu);
}
} // namespace

GtkWidget* markImage(const MenuItem& item) {
    GRef<GdkPixbuf> pixbuf = GRef<GdkPixbuf>::adopt(newMarkPixbuf(item.mark));
    GtkWidget* image = gtk_image_new_from_pixbuf(pixbuf.get());
    atk_object_set_description(gtk_widget_get_accessible(image), item.markLabel.c_str());
    return image;
}

void destroyMenuWhenClosed(GtkWidget* menu) {
    g_signal_connect(menu, "deactivate", G_CALLBACK(destroyWhenClosed), nullptr);
}

namespace {

GtkWidget* widgetFor(const MenuItem& item, MainQueue& mainQueue,
                     std::map<int, GtkWidget*>* tagged) {
    if (item.separator)
        return gtk_separator_menu_item_new();
    GtkWidget* widget;
    if (item.state == MenuItem::State::on) {
        widget = gtk_check_menu_item_new();
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), TRUE);
    } else {
        widget = gtk_menu_item_new();
    }
    showMenuItemFace(widget, item);
    // A tag of 0 means untagged. A repeated tag keeps the last widget, and submenu items count
    // too, because the same map is passed down.
    if (tagged && item.tag != 0)
        (*tagged)[item.tag] = widget;
    gtk_widget_set_sensitive(widget, item.enabled);
    // An item with a submenu gets no activate handler, even when it has an action.
    if (!item.submenu.empty()) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget),
                                  gtkMenuFrom(item.submenu, mainQueue, tagged));
    } else if (item.action) {
        g_signal_connect_data(widget, "activate", G_CALLBACK(activateItem),
                              new ActivationContext{&mainQueue, item}, deleteContext,
                              GConnectFlags(0));
    }
    return widget;
}
} // namespace

GdkPixbuf* newMarkPixbuf(MenuItem::Mark mark) {
    GOwned<cairo_surface_t, cairo_surface_destroy> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, markSize, markSize));
    GOwned<cairo_t, cairo_destroy> cairo(cairo_create(surface.get()));
    GdkRGBA colour = markColour(mark);
    gdk_cairo_set_source_rgba(cairo.get(), &colour);
    double radius = markDiameter / 2;
    // The offset of 3 centres the dot: 3 + 4 = 7, the middle of 14.
    cairo_arc(cairo.get(), 3 + radius, 3 + radius, radius, 0, 2 * G_PI);
    cairo_fill(cairo.get());
    // Flushing before reading the pixels makes cairo's drawing reach the surface memory.
    cairo_surface_flush(surface.get());
    return gdk_pixbuf_get_from_surface(surface.get(), 0, 0, markSize, markSize);
}

void showMenuItemFace(GtkWidget* widget, const MenuItem& item) {
    // Removing the old child lets the face be redrawn in place on a live widget.
    if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(widget)))
        gtk_container_remove(GTK_CONTAINER(widget), old);
    GtkWidget* label = gtk_accel_label_new(item.title.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    // Ties the label to the item, so the item's accelerator is shown.
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), widget);
    GtkWidget* face = label;
    if (item.mark != MenuItem::Mark::none) {
        face = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
        gtk_container_add(GTK_CONTAINER(face), markImage(item));
        gtk_container_add(GTK_CONTAINER(face), label);
    }
    gtk_widget_show_all(face);
    gtk_container_add(GTK_CONTAINER(widget), face);
    // An empty tooltip clears it instead of showing a blank one.
    gtk_widget_set_tooltip_text(widget, item.tooltip.empty() ? nullptr : item.tooltip.c_str());
}

void fillGtkMenu(GtkMenuShell* shell, const MenuModel& model, MainQueue& mainQueue,
                 std::map<int, GtkWidget*>* tagged) {
    for (const auto& item : model) {
        GtkWidget* widget = widgetFor(item, mainQueue, tagged);
        gtk_widget_show(widget);
        gtk_menu_shell_append(shell, widget);
    }
}

GtkWidget* gtkMenuFrom(const MenuModel& model, MainQueue& mainQueue,
                       std::map<int, GtkWidget*>* tagged) {
    GtkWidget* menu = gtk_menu_new();
    fillGtkMenu(GTK_MENU_SHELL(menu), model, mainQueue, tagged);
    return menu;
}

} // namespace mirn
