/*
 * Thin GTK and GIO wrappers for desktop actions: copying text to the clipboard, opening a URL with
 * its default handler, running a blocking modal alert, and starting a script in a terminal
 * emulator.
 */
#include "platform/gtk/DesktopServicesGtk.h"

#include "platform/glib/GlibPtr.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <vector>

namespace mirn::desktopservices {

void copyText(const std::string& text) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
}

void openUrl(const std::string& url) {
    // No error is requested, so a URL that cannot be opened fails silently.
    g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr);
}

int runAlert(const Alert& alert) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "%s", alert.message.c_str());
    if (!alert.informative.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                 alert.informative.c_str());
    // Button i answers with response i, so the result is the button's index in alert.buttons, and
    // button 0 is the default.
    for (std::size_t i = 0; i < alert.buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), alert.buttons[i].c_str(), static_cast<int>(i));
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_present(GTK_WINDOW(dialog));
    // Runs a nested main loop and returns only when a response arrives.
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // GTK's own responses are negative (closing the dialog gives GTK_RESPONSE_DELETE_EVENT), and
    // all of them map to -1.
    return response >= 0 ? response : -1;
}

std::optional<std::string> openInTerminal(const std::filesystem::path& script) {
    // Tried in order, and the first one found on PATH is used. A failure to spawn it returns that
    // error without trying the next program.
    for (const char* terminal : {"x-terminal-emulator", "xdg-terminal-exec"}) {
        GUnique<gchar> program(g_find_program_in_path(terminal));
        if (!program)
            continue;
        // Kept in a local so the pointer stored in argv stays valid until the spawn.
        std::string scriptPath = script.string();
        // Debian's x-terminal-emulator takes the command after "-e"; xdg-terminal-exec takes it
        // as is.
        std::vector<const gchar*> argv{program.get()};
        if (std::string(terminal) == "x-terminal-emulator")
            argv.push_back("-e");
        argv.push_back(scriptPath.c_str());
        argv.push_back(nullptr);
        GError* failure = nullptr;
        gboolean started = g_spawn_async(nullptr, const_cast<gchar**>(argv.data()), nullptr,
                                         G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &failure);
        GOwned<GError, g_error_free> error(failure);
        // nullopt means the terminal was started; the script's own outcome is not waited for.
        if (started)
            return std::nullopt;
        return std::string(error ? error->message : "unknown");
    }
    // Reached only when neither program is found on PATH.
    return std::string("没有找到终端程序（x-terminal-emulator 或 xdg-terminal-exec）。");
}

} // namespace mirn::desktopservices
