#pragma once

#include <gtk/gtk.h>

namespace mirn::testing {

// The desktop's file chooser (folder or save), once it is on screen.
inline GtkFileChooser* openFileChooser() {
    GtkFileChooser* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) &&
            gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found = GTK_FILE_CHOOSER(item->data);
    g_list_free(windows);
    return found;
}

} // namespace mirn::testing
