/* A bare GTK 3 tray item on libayatana-appindicator with a one-line menu and a 0.25 s timer that
 * does nothing: what any tray agent costs before it does any work. The idle benchmark measures it
 * beside the helper edition. */
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

static gboolean tick(gpointer data) {
    (void)data;
    return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    AppIndicator* indicator = app_indicator_new("bench.BareTray", "audio-speakers",
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* item = gtk_menu_item_new_with_label("Bare tray");
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    g_timeout_add(250, tick, NULL);
    gtk_main();
    return 0;
}
