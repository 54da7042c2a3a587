#include "platform/gtk/MenuModelGtk.h"

#include <gtk/gtk.h>

namespace mirn {

namespace {
struct ActivationContext {
    MainQueue* mainQueue;
    MenuItem item;
};

void activateItem(GtkMenuItem*, gpointer data) {
    auto* context = static_cast<ActivationContext*>(data);
    context->mainQueue->post([item = context->item] {
        if (item.action)
            item.action(item);
    });
}

void deleteContext(gpointer data, GClosure*) {
    delete static_cast<ActivationContext*>(data);
}

GtkWidget* widgetFor(const MenuItem& item, MainQueue& mainQueue) {
    if (item.separator)
        return gtk_separator_menu_item_new();
    GtkWidget* widget;
    if (item.state == MenuItem::State::on) {
        widget = gtk_check_menu_item_new_with_label(item.title.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), TRUE);
    } else {
        widget = gtk_menu_item_new_with_label(item.title.c_str());
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    if (!item.submenu.empty()) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), gtkMenuFrom(item.submenu, mainQueue));
    } else if (item.action) {
        g_signal_connect_data(widget, "activate", G_CALLBACK(activateItem),
                              new ActivationContext{&mainQueue, item}, deleteContext,
                              GConnectFlags(0));
    }
    return widget;
}
} // namespace

void fillGtkMenu(GtkMenuShell* shell, const MenuModel& model, MainQueue& mainQueue) {
    for (const auto& item : model) {
        GtkWidget* widget = widgetFor(item, mainQueue);
        gtk_widget_show(widget);
        gtk_menu_shell_append(shell, widget);
    }
}

GtkWidget* gtkMenuFrom(const MenuModel& model, MainQueue& mainQueue) {
    GtkWidget* menu = gtk_menu_new();
    fillGtkMenu(GTK_MENU_SHELL(menu), model, mainQueue);
    return menu;
}

} // namespace mirn
