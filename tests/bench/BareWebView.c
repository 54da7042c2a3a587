/* A bare WebKitGTK window showing one page with WebKit's defaults: what any window of this page
 * costs before an application adds anything. The desktop benchmark measures it beside the
 * desktop edition, showing the same built page from the same origin. Prints "painted <ms>" once
 * the first frame after the page's load is drawn (milliseconds since the program started), and,
 * as the desktop edition does with MIRN_STARTUP_TRACE, when the page began and when it first drew
 * its library.
 *
 * Usage: bare_webview URL [HTML_FILE]: with HTML_FILE, its text is shown as the document at URL,
 * as the desktop edition shows its built page. */
#include "desktop/web/StartupTrace.h"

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

static void libraryPainted(GObject* web, GAsyncResult* result, gpointer data) {
    (void)data;
    GError* error = NULL;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(web), result, &error);
    if (!value) {
        fprintf(stderr, "bare_webview: %s\n", error ? error->message : "no answer");
        g_clear_error(&error);
        return;
    }
    char* text = jsc_value_to_string(value);
    double began = 0, painted = 0;
    if (text && sscanf(text, "%lf %lf", &began, &painted) == 2)
        printf("startup: page began at %.0f, library painted %.0f later\n", began, painted);
    fflush(stdout);
    g_free(text);
    g_object_unref(value);
}

static void loadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer data) {
    (void)data;
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    loaded = TRUE;
    gtk_widget_add_tick_callback(GTK_WIDGET(web), painted, NULL, NULL);
    webkit_web_view_call_async_javascript_function(web, MIRN_LIBRARY_PAINTED_SCRIPT, -1, NULL, NULL,
                                                   NULL, NULL, libraryPainted, NULL);
}

int main(int argc, char** argv) {
    started = g_get_monotonic_time();
    gtk_init(&argc, &argv);
    if (argc < 2) {
        fprintf(stderr, "usage: bare_webview URL [HTML_FILE]\n");
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 820);
    GtkWidget* web = webkit_web_view_new();
    g_signal_connect(web, "load-changed", G_CALLBACK(loadChanged), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_container_add(GTK_CONTAINER(window), web);
    gchar* html = NULL;
    if (argc > 2 && !g_file_get_contents(argv[2], &html, NULL, NULL)) {
        fprintf(stderr, "bare_webview: cannot read %s\n", argv[2]);
        return 1;
    }
    if (html)
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(web), html, argv[1]);
    else
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web), argv[1]);
    g_free(html);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
