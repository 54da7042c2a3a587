#include "platform/gtk/ApplicationGtk.h"

#include "platform/glib/GlibPtr.h"

#include <csignal>
#include <cstring>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client.h>

namespace mirn {

namespace {
gboolean terminateOnSignal(gpointer data) {
    static_cast<ApplicationGtk*>(data)->terminate();
    return G_SOURCE_CONTINUE;
}

// A modal alert runs a loop of its own; quitting the application must end it too, or the process
// would wait under it for an answer nobody is going to give.
void dismissModalDialogs() {
    GOwned<GList, g_list_free> windows(gtk_window_list_toplevels());
    for (GList* window = windows.get(); window; window = window->next)
        if (GTK_IS_DIALOG(window->data) && gtk_window_get_modal(GTK_WINDOW(window->data)))
            gtk_dialog_response(GTK_DIALOG(window->data), GTK_RESPONSE_DELETE_EVENT);
}
void noteGlobal(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
    if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0)
        *static_cast<bool*>(data) = true;
}

void forgetGlobal(void*, wl_registry*, uint32_t) {}

} // namespace

namespace {
bool askCompositorForLayerShell() {
    if (!g_getenv("WAYLAND_DISPLAY"))
        return false;
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return false;
    bool offered = false;
    static const wl_registry_listener listener{noteGlobal, forgetGlobal};
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &offered);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return offered;
}
} // namespace

// The compositor's globals do not change while it runs: it is asked once.
bool waylandOffersLayerShell() {
    static const bool offered = askCompositorForLayerShell();
    return offered;
}

namespace {
// GNOME Shell writes the key to its XWayland display into the runtime folder and hands it to the
// session's programs through gnome-session; a program started without it (a service manager's
// unit, a terminal that dropped it) would fall back to native Wayland, where the panel can stay
// neither above other windows nor out of the switcher. The newest such key is taken when the
// user's own is missing.
void findXWaylandKey() {
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (g_getenv("XAUTHORITY") || !g_getenv("DISPLAY") || !g_getenv("WAYLAND_DISPLAY") || !runtime)
        return;
    GUnique<gchar> home(g_build_filename(g_get_home_dir(), ".Xauthority", nullptr));
    if (g_file_test(home.get(), G_FILE_TEST_EXISTS))
        return;
    GOwned<GDir, g_dir_close> folder(g_dir_open(runtime, 0, nullptr));
    if (!folder)
        return;
    std::string newest;
    gint64 newestTime = 0;
    while (const char* name = g_dir_read_name(folder.get())) {
        if (!g_str_has_prefix(name, ".mutter-Xwaylandauth."))
            continue;
        GUnique<gchar> path(g_build_filename(runtime, name, nullptr));
        GStatBuf status;
        if (g_stat(path.get(), &status) == 0 && S_ISREG(status.st_mode) &&
            status.st_uid == getuid() && status.st_mtime >= newestTime) {
            newestTime = status.st_mtime;
            newest = path.get();
        }
    }
    if (!newest.empty())
        g_setenv("XAUTHORITY", newest.c_str(), TRUE);
}
} // namespace

// The floating panel must stay above other windows where it was put. A Wayland compositor that
// offers layer surfaces gives the application a native Wayland connection (the panel becomes
// one); elsewhere native Wayland windows cannot ask for that, so the application runs through
// XWayland where there is one.
bool ApplicationGtk::initialize(int& argc, char**& argv, bool usesOpenGL) {
    bool layerShell = waylandOffersLayerShell();
    if (!layerShell)
        findXWaylandKey();
    gdk_set_allowed_backends(layerShell ? "wayland,x11,*" : "x11,*");
    // GDK reads its GL setting once, while it initialises; programs started later (a terminal
    // for the maintenance scripts) must not inherit it. A setting of the user's own stays.
    bool disableGL = !usesOpenGL && !g_getenv("GDK_GL");
    if (disableGL)
        g_setenv("GDK_GL", "disable", TRUE);
    bool opened = gtk_init_check(&argc, &argv);
    if (disableGL)
        g_unsetenv("GDK_GL");
    return opened;
}

namespace {
const char* applicationAccessibleName(AtkObject*) {
    return g_get_application_name();
}
} // namespace

void ApplicationGtk::setDisplayName(const std::string& name) {
    g_set_application_name(name.c_str());
    // GTK's application object answers the program file's name whatever it is told.
    if (AtkObject* root = atk_get_root())
        ATK_OBJECT_GET_CLASS(root)->get_name = applicationAccessibleName;
}

gboolean ApplicationGtk::finishLaunching(gpointer data) {
    auto* self = static_cast<ApplicationGtk*>(data);
    self->m_launched = true;
    self->m_delegate->applicationDidFinishLaunching();
    // A launch that shows no window (the helper edition with a tray) ends the desktop's launch
    // feedback itself; one that mapped a window has ended it already.
    gdk_notify_startup_complete();
    return G_SOURCE_REMOVE;
}

// The launch's own activation comes before launching finishes and is not an opening again. GTK
// has taken the launch's startup id or activation token from its platform data by now, so a
// window presented here is raised with it.
void ApplicationGtk::activated(GApplication*, gpointer data) {
    auto* self = static_cast<ApplicationGtk*>(data);
    if (self->m_launched && !self->m_finished)
        self->m_delegate->applicationActivated();
}

namespace {
// Launching finishes on the first idle turn, after links the launch itself carried were
// delivered, so that they wait for start-up.
void startedUp(GApplication* application, gpointer data) {
    g_application_hold(application);
    g_idle_add(ApplicationGtk::finishLaunching, data);
}

void opened(GApplication*, GFile** files, gint count, gchar*, gpointer data) {
    std::vector<std::string> urls;
    for (gint i = 0; i < count; ++i) {
        GUnique<gchar> uri(g_file_get_uri(files[i]));
        urls.emplace_back(uri.get());
    }
    static_cast<ApplicationDelegate*>(data)->applicationOpenUrls(urls);
}

} // namespace

int ApplicationGtk::run(ApplicationDelegate& delegate, const std::string& identifier, int argc,
                        char** argv) {
    m_delegate = &delegate;
    // One instance per edition: a second launch hands its links and files to the first one.
    auto flags = G_APPLICATION_HANDLES_OPEN;
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS"))
        flags = GApplicationFlags(flags | G_APPLICATION_NON_UNIQUE);
    std::string id =
        g_application_id_is_valid(identifier.c_str()) ? identifier : "brackel.MirnAudioHelper";
    auto application =
        GRef<GApplication>::adopt(G_APPLICATION(gtk_application_new(id.c_str(), flags)));
    // Borrowed for terminate() while the application runs.
    m_application = application.get();
    g_signal_connect(m_application, "startup", G_CALLBACK(startedUp), this);
    g_signal_connect(m_application, "open", G_CALLBACK(opened), &delegate);
    g_signal_connect(m_application, "activate", G_CALLBACK(activated), this);
    g_unix_signal_add(SIGINT, terminateOnSignal, this);
    g_unix_signal_add(SIGTERM, terminateOnSignal, this);
    int status = g_application_run(m_application, argc, argv);
    m_application = nullptr;
    return status;
}

void ApplicationGtk::terminate() {
    if (m_finished || !m_delegate)
        return;
    switch (m_delegate->applicationShouldTerminate()) {
    case TerminateReply::now:
        finish();
        break;
    case TerminateReply::later:
        m_terminationPending = true;
        break;
    case TerminateReply::cancel:
        break;
    }
}

void ApplicationGtk::replyToApplicationShouldTerminate(bool shouldTerminate) {
    if (!m_terminationPending)
        return;
    m_terminationPending = false;
    if (shouldTerminate)
        finish();
}

void ApplicationGtk::finish() {
    if (m_finished)
        return;
    m_finished = true;
    m_delegate->applicationWillTerminate();
    dismissModalDialogs();
    if (m_application)
        g_application_quit(m_application);
}

} // namespace mirn
