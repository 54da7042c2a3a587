#pragma once

#include "desktop/webkit/DesktopAppearance.h"
#include "desktop/webkit/WebWindowGtk.h"
#include "platform/glib/GlibPtr.h"

#include <functional>
#include <gtk/gtk.h>
#include <map>
#include <string>
#include <webkit2/webkit2.h>

namespace mirn {

// Everything the GTK window keeps; shared by the files that wire its signals.
struct WebWindowGtk::State {
    WebWindowDelegate& delegate;
    MainQueue& mainQueue;
    MenuModel menu;
    GtkWidget* window = nullptr;
    // The reference that keeps `window` until the state goes.
    GRef<GtkWidget> windowHeld;
    GtkWidget* titlebar = nullptr;
    GtkWidget* content = nullptr;
    GtkWidget* glassHost = nullptr;
    WebKitWebView* web = nullptr;
    GtkWidget* dragStrip = nullptr;
    GtkWidget* topBand = nullptr;
    GtkWidget* menuButton = nullptr;
    GRef<GtkCssProvider> paperStyle;
    GRef<GtkAccelGroup> accelerators;
    GtkWidget* sheet = nullptr;
    // The save chooser while it is up.
    GtkNativeDialog* saveChooser = nullptr;
    // The primary menu's items with a tag, for changes in place.
    std::map<int, GtkWidget*> taggedItems;
    // The site chooser while it is up (its pop-up under the data key "mirn-site-popup") and
    // what ends it.
    GtkWidget* siteSheet = nullptr;
    std::function<void(int, std::string)> siteSheetDone;
    // The web view's cache folder ("<cache>/WebKit").
    std::filesystem::path cacheDirectory;
    // Why the web process runs without its sandbox; nothing when it runs in one.
    std::optional<std::string> sandboxProblem;
    // The system bus, for the wake signal; absent without one.
    GRef<GDBusConnection> systemBus;
    guint wakeSubscription = 0;
    // The desktop's dark and contrast preferences; the last contrast preference told.
    std::unique_ptr<DesktopAppearance> appearance;
    bool highContrast = false;
    bool fullscreen = false;
    bool loadFailed = false;
    bool closed = false;
    // Lets callbacks that outlive the window see that it is gone.
    std::shared_ptr<State*> self;

    State(WebWindowDelegate& delegate, MainQueue& mainQueue)
        : delegate(delegate), mainQueue(mainQueue), self(std::make_shared<State*>(this)) {}
};

// Signal wiring of the web view: loads, policies, dialogs, permissions and bridge messages.
void connectWebViewSignals(WebWindowGtk::State& state);
// The web view's settings, data store and scripts; its web process in WebKit's sandbox when
// `sandboxed`.
WebKitWebView* makeWebView(const WebWindowSetup& setup, const WebWindowEnvironment& environment,
                           bool sandboxed);

} // namespace mirn
