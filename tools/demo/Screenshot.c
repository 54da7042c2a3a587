/* Saves the whole X display as a PNG: how the demo takes pictures of what the user would see.
 * Usage: demo-screenshot FILE.png */
#include <gtk/gtk.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 2 || !gtk_init_check(&argc, &argv)) {
        fprintf(stderr, "usage: demo-screenshot FILE.png (with a display)\n");
        return 2;
    }
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                     gdk_window_get_height(root));
    gboolean saved = picture && gdk_pixbuf_save(picture, argv[1], "png", NULL, NULL);
    if (picture)
        g_object_unref(picture);
    return saved ? 0 : 1;
}
