// The window's file services: the folder and save choosers, the file manager, and the web
// view's cookie store.
#include "desktop/webkit/WebWindowGtkState.h"

namespace mirn {

namespace {

// The weak pointer lets an answer arriving after close() skip the state, while done still runs.
struct PendingChoice {
    std::weak_ptr<WebWindowGtk::State*> state;
    std::function<void(std::optional<std::string>)> done;
};

// A chooser's answer: nothing when cancelled, else the chosen path (empty when the choice has no
// local path).
void choiceMade(GtkNativeDialog* dialog, int response, gpointer data) {
    // Ownership of the heap PendingChoice comes back here and ends with this call.
    std::unique_ptr<PendingChoice> pending(static_cast<PendingChoice*>(data));
    // The chooser was made for this one answer.
    auto made = GRef<GtkNativeDialog>::adopt(dialog);
    if (auto state = pending->state.lock()) {
        (*state)->sheet = nullptr;
        // saveChooser is cleared only when it is this dialog, so a folder chooser's answer leaves
        // a pending save chooser in place.
        if ((*state)->saveChooser == dialog)
            (*state)->saveChooser = nullptr;
    }
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
        GUnique<char> chosen(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
        // Accepted with no local path gives an empty string, which stays distinct from the nullopt
        // of a cancel.
        path = chosen ? std::string(chosen.get()) : std::string();
    }
    pending->done(std::move(path));
}

// Shows the portal-backed native chooser modal to the window, where folders may be made.
void showChooser(WebWindowGtk::State& state, GtkFileChooserNative* chooser,
                 std::function<void(std::optional<std::string>)> done) {
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // sheet points at the window itself while the chooser is up; hasSheet reads only whether it is
    // set.
    state.sheet = GTK_WIDGET(state.window);
    // Freed by choiceMade on the response. A chooser that never answers keeps it alive.
    auto* pending = new PendingChoice{state.self, std::move(done)};
    g_signal_connect(chooser, "response", G_CALLBACK(choiceMade), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

struct PendingCookies {
    std::function<void(std::vector<WebCookie>)> done;
};

WebCookie cookieOf(SoupCookie* cookie) {
    // A missing domain or path becomes an empty string. A cookie without an expiry, a session
    // cookie, keeps nullopt; otherwise the expiry is in Unix seconds.
    WebCookie made{soup_cookie_get_name(cookie), soup_cookie_get_value(cookie),
                   soup_cookie_get_domain(cookie) ? soup_cookie_get_domain(cookie) : "",
                   soup_cookie_get_path(cookie) ? soup_cookie_get_path(cookie) : "", std::nullopt};
    if (GDateTime* expires = soup_cookie_get_expires(cookie))
        made.expires = g_date_time_to_unix(expires);
    return made;
}

void cookiesRead(GObject* source, GAsyncResult* result, gpointer data, bool all) {
    std::unique_ptr<PendingCookies> pending(static_cast<PendingCookies*>(data));
    auto* manager = WEBKIT_COOKIE_MANAGER(source);
    // all must match the call that started the read, since each start has its own finish function.
    // A failed read gives a null list, so done receives an empty vector. It still runs.
    GOwned<GList, freeListOf<SoupCookie, soup_cookie_free>> list(
        all ? webkit_cookie_manager_get_all_cookies_finish(manager, result, nullptr)
            : webkit_cookie_manager_get_cookies_finish(manager, result, nullptr));
    std::vector<WebCookie> cookies;
    for (GList* item = list.get(); item; item = item->next)
        cookies.push_back(cookieOf(static_cast<SoupCookie*>(item->data)));
    pending->done(std::move(cookies));
}

// The desktop's file manager shows the file selected; without one, its folder opens.
void showItemAnswered(GObject* source, GAsyncResult* result, gpointer data) {
    // The folder URI handed over through data is freed here.
    GUnique<char> folder(static_cast<char*>(data));
    GVariantOwned reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
    // Any D-Bus failure opens the folder instead: no file manager service, an error reply, or the
    // 5000 ms timeout.
    if (!reply)
        g_app_info_launch_default_for_uri(folder.get(), nullptr, nullptr);
}

} // namespace

// One folder.
void WebWindowGtk::chooseFolder(const std::string& acceptLabel,
                                std::function<void(std::optional<std::string>)> done) {
    // The label serves both as the dialog's title and as its accept button.
    auto* chooser = gtk_file_chooser_native_new(acceptLabel.c_str(), GTK_WINDOW(m_state->window),
                                                GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                acceptLabel.c_str(), nullptr);
    showChooser(*m_state, chooser, std::move(done));
}

// A file to save, its name preset.
void WebWindowGtk::chooseSaveFile(const std::string& name,
                                  std::function<void(std::optional<std::string>)> done) {
    auto* chooser = gtk_file_chooser_native_new("存储", GTK_WINDOW(m_state->window),
                                                GTK_FILE_CHOOSER_ACTION_SAVE, "存储", nullptr);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name.c_str());
    // Remembered so endSaveChooser can cancel this chooser from outside.
    m_state->saveChooser = GTK_NATIVE_DIALOG(chooser);
    showChooser(*m_state, chooser, std::move(done));
}

void WebWindowGtk::endSaveChooser() {
    // With no save chooser open this does nothing. Otherwise the chooser is hidden and a cancel
    // response is sent by hand. choiceMade then clears the state and done receives nullopt.
    if (auto* chooser = m_state->saveChooser) {
        // The answer lets go of the chooser; it stays alive until the emission is over.
        auto held = GRef<GtkNativeDialog>::retain(chooser);
        gtk_native_dialog_hide(chooser);
        g_signal_emit_by_name(chooser, "response", GTK_RESPONSE_CANCEL);
    }
}

void WebWindowGtk::revealFile(const std::filesystem::path& file) {
    GUnique<char> uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
    GUnique<char> folder(g_filename_to_uri(file.parent_path().c_str(), nullptr, nullptr));
    auto bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    // When the file's URI or the session bus cannot be had, the parent folder is opened instead.
    // With no folder URI either, nothing happens.
    if (!uri || !bus) {
        if (folder)
            g_app_info_launch_default_for_uri(folder.get(), nullptr, nullptr);
        return;
    }
    const char* uris[] = {uri.get(), nullptr};
    g_dbus_connection_call(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, showItemAnswered, folder.release());
}

void WebWindowGtk::cookies(const std::optional<std::string>& url,
                           std::function<void(std::vector<WebCookie>)> done) {
    auto* data = webkit_web_view_get_website_data_manager(m_state->web);
    auto* manager = webkit_website_data_manager_get_cookie_manager(data);
    auto* pending = new PendingCookies{std::move(done)};
    // With a URL, only the cookies for that URL are read; without one, the whole store is read.
    // Neither callback lambda captures anything, so each converts to a plain function pointer.
    if (url) {
        webkit_cookie_manager_get_cookies(
            manager, url->c_str(), nullptr,
            [](GObject* source, GAsyncResult* result, gpointer pendingData) {
                cookiesRead(source, result, pendingData, false);
            },
            pending);
    } else {
        webkit_cookie_manager_get_all_cookies(
            manager, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer pendingData) {
                cookiesRead(source, result, pendingData, true);
            },
            pending);
    }
}

} // namespace mirn
