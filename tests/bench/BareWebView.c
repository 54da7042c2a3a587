/* A bare WebKitGTK window showing one page with WebKit's defaults: what any window of this page
 * costs before an application adds anything. The desktop benchmark measures it beside the
 * desktop edition, showing the same built page from the same origin. Prints "painted <ms>" once
 * the first frame after the page's load is drawn (milliseconds since the program started).
 *
 * Usage: bare_webview URL */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static gint64 started;
static gboolean loaded;

static gboolean painted(GtkWidget* widget, GdkFrameClock* clock, gpointer data) {
    (void)widget;
    (void)clock;
    (void)data;
    if (!loaded)
        return G_SOURCE_CONTINUE;
    printf("painted %.0f\n", (g_get_monotonic_time() - started) / 1000.0);
    fflush(stdout);
    return G_SOURCE_REMOVE;
}

static void loadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer data) {
    (void)data;
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    loaded = TRUE;
    gtk_widget_add_tick_callback(GTK_WIDGET(web), painted, NULL, NULL);
}

int main(int argc, char** argv) {
    started = g_get_monotonic_time();
    gtk_init(&argc, &argv);
    if (argc < 2) {
        fprintf(stderr, "usage: bare_webview URL\n");
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 820);
    GtkWidget* web = webkit_web_view_new();
    g_signal_connect(web, "load-changed", G_CALLBACK(loadChanged), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_container_add(GTK_CONTAINER(window), web);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
