#include "platform/gtk/ApplicationGtk.h"

#include <csignal>
#include <glib-unix.h>
#include <gtk/gtk.h>

namespace mirn {

namespace {
gboolean terminateOnSignal(gpointer data) {
    static_cast<ApplicationGtk*>(data)->terminate();
    return G_SOURCE_CONTINUE;
}
} // namespace

bool ApplicationGtk::initialize(int& argc, char**& argv) {
    return gtk_init_check(&argc, &argv);
}

int ApplicationGtk::run(ApplicationDelegate& delegate) {
    m_delegate = &delegate;
    g_unix_signal_add(SIGINT, terminateOnSignal, this);
    g_unix_signal_add(SIGTERM, terminateOnSignal, this);
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            static_cast<ApplicationGtk*>(data)->m_delegate->applicationDidFinishLaunching();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    gtk_main();
    return 0;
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
    gtk_main_quit();
}

} // namespace mirn
