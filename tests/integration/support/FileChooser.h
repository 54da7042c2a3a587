#pragma once

#include "platform/glib/GlibPtr.h"
#include "support/RunLoop.h"

#include <filesystem>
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

// Answers `chooser` with `folder`, as a user who went there and pressed the accept button;
// false when the chooser did not take the folder.
inline bool answerFileChooser(GtkFileChooser* chooser, const std::filesystem::path& folder) {
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    bool taken = runLoopUntil(
        [&] {
            GUnique<char> current(gtk_file_chooser_get_current_folder(chooser));
            return current && folder == current.get();
        },
        std::chrono::seconds(10));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    return taken;
}

} // namespace mirn::testing
