#include "platform/gtk/DesktopServicesGtk.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace mirn::desktopservices {

void copyText(const std::string& text) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
}

void openUrl(const std::string& url) {
    g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr);
}

} // namespace mirn::desktopservices
