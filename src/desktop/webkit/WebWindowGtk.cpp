// The shell window: layout, appearance, full screen, the primary menu and its keys.
#include "desktop/webkit/WebProcessSandbox.h"
#include "desktop/webkit/WebWindowGtkState.h"
#include "platform/MainThread.h"
#include "platform/gtk/MenuModelGtk.h"

#include <algorithm>
#include <csignal>
#include <sstream>

namespace mirn {
namespace {

// The window opens at 1180 by 820 and is held to at least 720 by 560 through geometry hints. The
// drag strip sits 28 px tall along the content's top edge and starts 100 px in from its leading
// side.
constexpr int windowWidth = 1180;
constexpr int windowHeight = 820;
constexpr int minimumWidth = 720;
constexpr int minimumHeight = 560;
constexpr int dragStripInset = 100;
constexpr int dragStripHeight = 28;

// The band's look: no background of its own, so the page shows under the window buttons.
constexpr const char* bandStyle =
    ".mirn-top-band, .mirn-top-band:backdrop { background: none; border: none; box-shadow: none; "
    "min-height: 0; padding: 2px 6px; }";

// Each call makes a new provider at application priority and attaches it to this one widget's
// style context, not the screen. It then adds the class so the rule's selector matches. Parse
// errors are not collected.
void addStyle(GtkWidget* widget, const char* css, const char* styleClass) {
    auto provider = GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
    auto* context = gtk_widget_get_style_context(widget);
    gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_style_context_add_class(context, styleClass);
}

// The desktop's own buttons ("gtk-decoration-layout"), all on the left: the page's corner.
std::string leftDecorationLayout() {
    GUnique<char> layout;
    g_object_get(gtk_settings_get_default(), "gtk-decoration-layout", &layout, nullptr);
    // With the setting unset, "menu:close" stands in. Example: "menu:minimize,maximize,close" is
    // split at commas into "menu:minimize", "maximize" and "close". Colons then become commas,
    // giving "menu,minimize,maximize,close". Dropping "menu" and adding the colon yields
    // "minimize,maximize,close:".
    std::string buttons = layout ? layout.get() : "menu:close";
    std::string result;
    std::stringstream parts(buttons);
    // Splitting at commas first and only then turning each ':' into ',' merges the left and right
    // halves in their order. Empty pieces such as a leading ":" are skipped.
    for (std::string part; std::getline(parts, part, ',');) {
        for (auto& c : part)
            if (c == ':')
                c = ',';
        if (!part.empty())
            result += (result.empty() ? "" : ",") + part;
    }
    // "menu" and "icon" are the window menu of server-side decorations; the primary menu
    // replaces them.
    std::string kept;
    std::stringstream names(result);
    for (std::string name; std::getline(names, name, ',');)
        if (!name.empty() && name != "menu" && name != "icon" && name != "appmenu")
            kept += (kept.empty() ? "" : ",") + name;
    // The trailing colon puts every kept button on the left of the separator and none on the
    // right.
    return kept + ":";
}

// Only the primary button counts; other buttons fall through to whatever lies beneath. GTK sends a
// plain press before a double press, so a double click first begins a move and then toggles
// maximised. A single press hands the move to the window manager at the pointer's root position.
gboolean startDrag(GtkWidget* strip, GdkEventButton* event, gpointer) {
    if (event->button != GDK_BUTTON_PRIMARY)
        return FALSE;
    auto* window = GTK_WINDOW(gtk_widget_get_toplevel(strip));
    if (event->type == GDK_2BUTTON_PRESS) {
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else
            gtk_window_maximize(window);
        return TRUE;
    }
    gtk_window_begin_move_drag(window, static_cast<int>(event->button),
                               static_cast<int>(event->x_root), static_cast<int>(event->y_root),
                               event->time);
    return TRUE;
}

// The event box has no visible window, so it paints nothing over the page but still receives
// button presses through the added event mask.
GtkWidget* makeDragStrip() {
    auto* strip = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(strip), FALSE);
    gtk_widget_set_size_request(strip, -1, dragStripHeight);
    gtk_widget_set_valign(strip, GTK_ALIGN_START);
    gtk_widget_set_halign(strip, GTK_ALIGN_FILL);
    gtk_widget_set_margin_start(strip, dragStripInset);
    gtk_widget_add_events(strip, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(strip, "button-press-event", G_CALLBACK(startDrag), nullptr);
    gtk_widget_set_name(strip, "mirn-drag-strip");
    return strip;
}

// Depth first: an item is checked before its submenu, and a submenu before later siblings.
// Separators never match even when they carry the tag. The first match wins.
MenuItem* findTagged(MenuModel& model, int tag) {
    for (auto& item : model) {
        if (item.tag == tag && !item.separator)
            return &item;
        if (auto* found = findTagged(item.submenu, tag))
            return found;
    }
    return nullptr;
}

// Only items with an action match, searched depth first. Shortcuts find their item by title, so
// after setMenuTitle renames an item its old shortcut title no longer finds it.
const MenuItem* findTitled(const MenuModel& model, const std::string& title) {
    for (const auto& item : model) {
        if (item.title == title && item.action)
            return &item;
        if (const auto* found = findTitled(item.submenu, title))
            return found;
    }
    return nullptr;
}

struct Shortcut {
    guint key;
    GdkModifierType modifiers;
    const char* title;
};

// Keys are bound to menu titles, not tags. "切换全屏" appears twice, so both Ctrl+Super+F and F11
// reach the same item.
const Shortcut shortcuts[] = {
    {GDK_KEY_q, GDK_CONTROL_MASK, "退出Tavrin"},
    {GDK_KEY_comma, GDK_CONTROL_MASK, "设置…"},
    {GDK_KEY_z, GDK_CONTROL_MASK, "撤销"},
    {GDK_KEY_x, GDK_CONTROL_MASK, "剪切"},
    {GDK_KEY_c, GDK_CONTROL_MASK, "复制"},
    {GDK_KEY_v, GDK_CONTROL_MASK, "粘贴"},
    {GDK_KEY_a, GDK_CONTROL_MASK, "全选"},
    {GDK_KEY_bracketleft, GDK_CONTROL_MASK, "返回"},
    {GDK_KEY_1, GDK_CONTROL_MASK, "资料库"},
    {GDK_KEY_2, GDK_CONTROL_MASK, "本地下载"},
    {GDK_KEY_r, GDK_CONTROL_MASK, "刷新网页"},
    {GDK_KEY_f, GdkModifierType(GDK_CONTROL_MASK | GDK_SUPER_MASK), "切换全屏"},
    {GDK_KEY_F11, GdkModifierType(0), "切换全屏"},
    {GDK_KEY_w, GDK_CONTROL_MASK, "关闭窗口"},
};

// The weak pointer expires when close() resets state.self, so a shortcut firing after close finds
// no state.
struct ShortcutTarget {
    std::weak_ptr<WebWindowGtk::State*> state;
    std::string title;
};

// Returning FALSE reports the key as unhandled, both after close and when no titled item with an
// action exists. The action and a copy of the item are taken now and run later on the main queue.
// The posted call therefore does not read the model, which may change before it runs.
gboolean runShortcut(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
    auto* target = static_cast<ShortcutTarget*>(data);
    auto state = target->state.lock();
    if (!state)
        return FALSE;
    const auto* item = findTitled((*state)->menu, target->title);
    if (!item)
        return FALSE;
    auto run = item->action;
    auto copy = *item;
    (*state)->mainQueue.post([run, copy] { run(copy); });
    return TRUE;
}

// Each shortcut gets its own closure owning a ShortcutTarget. The closure's finalize notifier
// deletes it when the accelerator group lets go. The group is kept in state.accelerators and
// attached to this window only.
void installShortcuts(WebWindowGtk::State& state) {
    state.accelerators = GRef<GtkAccelGroup>::adopt(gtk_accel_group_new());
    for (const auto& shortcut : shortcuts) {
        auto* target = new ShortcutTarget{state.self, shortcut.title};
        GClosure* closure =
            g_cclosure_new(G_CALLBACK(runShortcut), target, [](gpointer data, GClosure*) {
                delete static_cast<ShortcutTarget*>(data);
            });
        gtk_accel_group_connect(state.accelerators.get(), shortcut.key, shortcut.modifiers,
                                GTK_ACCEL_VISIBLE, closure);
    }
    gtk_window_add_accel_group(GTK_WINDOW(state.window), state.accelerators.get());
}

void menuShown(GtkWidget*, gpointer data) {
    // Fires each time the popup is shown, so the delegate can adjust items just before they
    // appear.
    static_cast<WebWindowGtk::State*>(data)->delegate.menuWillOpen();
}

void rebuildMenu(WebWindowGtk::State& state) {
    // Auxiliary windows have no menu button, so this does nothing for them.
    if (!state.menuButton)
        return;
    // The map is cleared first because gtkMenuFrom refills it with the widgets of the new menu.
    // Entries for the old menu's widgets would otherwise be left in it.
    state.taggedItems.clear();
    GtkWidget* menu = gtkMenuFrom(state.menu, state.mainQueue, &state.taggedItems);
    g_signal_connect(menu, "show", G_CALLBACK(menuShown), &state);
    gtk_menu_button_set_popup(GTK_MENU_BUTTON(state.menuButton), menu);
}

// Changes the tagged item of the model and shows it in place.
void changeTaggedItem(WebWindowGtk::State& state, int tag,
                      const std::function<bool(MenuItem&)>& change) {
    auto* item = findTagged(state.menu, tag);
    // change answers whether anything changed. When it answers no, or no item has the tag, neither
    // model nor widget is touched. A tagged item with no widget in the map is changed in the model
    // only.
    if (!item || !change(*item))
        return;
    auto widget = state.taggedItems.find(tag);
    if (widget != state.taggedItems.end())
        showMenuItemFace(widget->second, *item);
}

GtkWidget* makeTopBand(WebWindowGtk::State& state, bool withMenu) {
    // A header bar used only as an overlay at the top-start corner, as wide as its contents. Its
    // CSS removes background, border and shadow so the page shows around the buttons.
    auto* band = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(band), TRUE);
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(band), leftDecorationLayout().c_str());
    gtk_header_bar_set_has_subtitle(GTK_HEADER_BAR(band), FALSE);
    gtk_widget_set_halign(band, GTK_ALIGN_START);
    gtk_widget_set_valign(band, GTK_ALIGN_START);
    addStyle(band, bandStyle, "mirn-top-band");
    if (withMenu) {
        state.menuButton = gtk_menu_button_new();
        gtk_button_set_image(
            GTK_BUTTON(state.menuButton),
            gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
        gtk_widget_set_tooltip_text(state.menuButton, "菜单");
        // An icon alone gives assistive technology nothing to say.
        atk_object_set_name(gtk_widget_get_accessible(state.menuButton), "菜单");
        gtk_header_bar_pack_start(GTK_HEADER_BAR(band), state.menuButton);
        rebuildMenu(state);
    }
    return band;
}

gboolean windowDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto& state = *static_cast<WebWindowGtk::State*>(data);
    // Returning TRUE stops GTK's default handler, which keeps the window open when the delegate
    // refuses.
    return state.delegate.windowShouldClose() ? FALSE : TRUE;
}

gboolean windowStateChanged(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto& state = *static_cast<WebWindowGtk::State*>(data);
    // Only full-screen changes matter here. FALSE is returned in every case so other handlers
    // still see the event.
    if (!(event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN))
        return FALSE;
    state.fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    // The band with the window buttons is hidden while full screen and shown again on leaving.
    gtk_widget_set_visible(state.topBand, !state.fullscreen);
    if (state.fullscreen)
        state.delegate.windowDidEnterFullScreen();
    else
        state.delegate.windowDidExitFullScreen();
    return FALSE;
}

void activeChanged(GObject*, GParamSpec*, gpointer data) {
    auto& state = *static_cast<WebWindowGtk::State*>(data);
    // Becoming active clears the urgency hint that requestAttention sets. The delegate is told on
    // every change, both gaining and losing focus.
    if (gtk_window_is_active(GTK_WINDOW(state.window)))
        gtk_window_set_urgency_hint(GTK_WINDOW(state.window), FALSE);
    state.delegate.windowDidChangeKey();
}

// The contrast preference is told only when it really changed.
void contrastMayHaveChanged(WebWindowGtk::State& state) {
    bool high = state.appearance->highContrast();
    // std::exchange stores the new value and returns the old one, so equal values end here without
    // a call.
    if (high == std::exchange(state.highContrast, high))
        return;
    state.delegate.accessibilityDisplayChanged();
}

void appearanceChanged(GObject*, GParamSpec*, gpointer data) {
    // Connected to both the theme name and the prefer-dark setting.
    auto& state = *static_cast<WebWindowGtk::State*>(data);
    state.delegate.appearanceChanged();
    contrastMayHaveChanged(state);
}

// GTK's widgets and the web view's "prefers-color-scheme" take light or dark from the desktop
// alone; the page's own colours never feed back into it.
void applyScheme(WebWindowGtk::State& state) {
    auto* settings = gtk_settings_get_default();
    gboolean dark = state.appearance->prefersDark();
    gboolean set = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &set, nullptr);
    // Nothing is written when the setting already matches. This also keeps the notify signal from
    // firing for nothing.
    if (set == dark)
        return;
    // The handler is blocked while this window writes the setting itself, so its own write does
    // not come back as an appearance change. The schemeChanged observer tells the delegate
    // separately.
    g_signal_handlers_block_by_func(settings, reinterpret_cast<gpointer>(appearanceChanged),
                                    &state);
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
    g_signal_handlers_unblock_by_func(settings, reinterpret_cast<gpointer>(appearanceChanged),
                                      &state);
}

// The desktop's text scaling (GTK's font resolution over the standard 96 dpi) enlarges the page's
// text, and only its text, as it does the desktop's own.
void followTextScale(GObject* settings, GParamSpec*, gpointer data) {
    auto& state = *static_cast<WebWindowGtk::State*>(data);
    gint dpi = -1;
    g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
    // "gtk-xft-dpi" is in 1024ths of a dot per inch. For example, 98304 gives 98304 / 1024 / 96 =
    // 1.0, and 122880 gives 1.25. An unset value (-1) means 1.0, and the result is clamped to 0.5
    // through 3.0.
    double scale = dpi > 0 ? dpi / 1024.0 / 96.0 : 1.0;
    webkit_web_view_set_zoom_level(state.web, std::clamp(scale, 0.5, 3.0));
}

void followDesktopAppearance(WebWindowGtk::State& state, bool auxiliary) {
    GRef<GDBusConnection> bus;
    // Auxiliary windows pass a null bus to DesktopAppearance.
    if (!auxiliary)
        bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    // The observers capture the state by reference. That is sound only while appearance, which the
    // state owns, lives no longer than it; close() resets it.
    DesktopAppearance::Observers observers{
        .schemeChanged =
            [&state] {
                applyScheme(state);
                state.delegate.appearanceChanged();
            },
        .contrastChanged = [&state] { contrastMayHaveChanged(state); },
    };
    state.appearance = std::make_unique<DesktopAppearance>(bus.get(), std::move(observers));
    // The cached contrast is seeded here so the first change has a value to compare against.
    state.highContrast = state.appearance->highContrast();
    applyScheme(state);
    auto* settings = gtk_settings_get_default();
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(appearanceChanged), &state);
    g_signal_connect(settings, "notify::gtk-xft-dpi", G_CALLBACK(followTextScale), &state);
    // Called once by hand so the current text scale applies before any setting changes.
    followTextScale(G_OBJECT(settings), nullptr, &state);
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                     G_CALLBACK(appearanceChanged), &state);
}

// The session wakes: logind says the system is no longer preparing for sleep.
void woke(GDBusConnection*, const char*, const char*, const char*, const char*,
          GVariant* parameters, gpointer data) {
    // PrepareForSleep carries true before sleep and false after waking. Starting from TRUE means a
    // payload of any other shape is ignored.
    gboolean sleeping = TRUE;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
        g_variant_get(parameters, "(b)", &sleeping);
    auto state = static_cast<std::weak_ptr<WebWindowGtk::State*>*>(data)->lock();
    if (!sleeping && state)
        (*state)->delegate.updateTick();
}

void observeWake(WebWindowGtk::State& state) {
    g_bus_get(
        G_BUS_TYPE_SYSTEM, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            // The heap weak pointer is owned here first. If the bus or the window is gone, the
            // unique_ptr deletes it on return. Otherwise it is released to the subscription, whose
            // destroy notifier deletes it when the subscription ends.
            std::unique_ptr<std::weak_ptr<WebWindowGtk::State*>> weak(
                static_cast<std::weak_ptr<WebWindowGtk::State*>*>(data));
            auto bus = GRef<GDBusConnection>::adopt(g_bus_get_finish(result, nullptr));
            auto state = weak->lock();
            if (!bus || !state)
                return;
            (*state)->systemBus = bus;
            (*state)->wakeSubscription = g_dbus_connection_signal_subscribe(
                bus.get(), "org.freedesktop.login1", "org.freedesktop.login1.Manager",
                "PrepareForSleep", "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                woke, weak.release(), [](gpointer data) {
                    delete static_cast<std::weak_ptr<WebWindowGtk::State*>*>(data);
                });
        },
        new std::weak_ptr<WebWindowGtk::State*>(state.self));
}

void buildWindow(WebWindowGtk::State& state, const WebWindowSetup& setup) {
    state.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The toplevel is sunk and an extra reference held in windowHeld, so the GtkWindow object
    // lives as long as the state.
    state.windowHeld = GRef<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(state.window)));
    auto* window = GTK_WINDOW(state.window);
    gtk_window_set_title(window, "Tavrin");
    gtk_window_set_default_size(window, windowWidth, windowHeight);
    GdkGeometry minimum{};
    minimum.min_width = minimumWidth;
    minimum.min_height = minimumHeight;
    gtk_window_set_geometry_hints(window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
    // An empty title bar keeps the decorations client-side without a title row: the page runs
    // up to the window's top edge.
    state.titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_window_set_titlebar(window, state.titlebar);
    // No-show-all keeps the empty title bar unaffected by show calls on the window.
    gtk_widget_set_no_show_all(state.titlebar, TRUE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);

    // Stacking from bottom to top: the glass host, the web view, then the drag strip inside
    // content. The top band lies over all of these in chrome.
    auto* chrome = gtk_overlay_new();
    state.content = gtk_overlay_new();
    state.glassHost = gtk_drawing_area_new();
    // The glass host stays hidden when gtk_widget_show_all runs on chrome.
    gtk_widget_set_no_show_all(state.glassHost, TRUE);
    gtk_widget_set_name(state.glassHost, "mirn-glass-host");
    gtk_container_add(GTK_CONTAINER(state.content), state.glassHost);
    gtk_widget_set_hexpand(GTK_WIDGET(state.web), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(state.web), TRUE);
    gtk_overlay_add_overlay(GTK_OVERLAY(state.content), GTK_WIDGET(state.web));
    state.dragStrip = makeDragStrip();
    gtk_overlay_add_overlay(GTK_OVERLAY(state.content), state.dragStrip);
    gtk_container_add(GTK_CONTAINER(chrome), state.content);
    state.topBand = makeTopBand(state, !setup.auxiliary);
    gtk_overlay_add_overlay(GTK_OVERLAY(chrome), state.topBand);
    gtk_container_add(GTK_CONTAINER(state.window), chrome);
    gtk_widget_show_all(chrome);

    // All three handlers use &state as data, which close() relies on to disconnect them.
    g_signal_connect(state.window, "delete-event", G_CALLBACK(windowDelete), &state);
    g_signal_connect(state.window, "window-state-event", G_CALLBACK(windowStateChanged), &state);
    g_signal_connect(state.window, "notify::is-active", G_CALLBACK(activeChanged), &state);
    installShortcuts(state);
}

} // namespace

WebWindowGtk::WebWindowGtk(WebWindowDelegate& delegate, const WebWindowSetup& setup,
                           const WebWindowEnvironment& environment)
    : m_state(std::make_unique<State>(delegate, environment.mainQueue)) {
    MIRN_ASSERT_MAIN_THREAD();
    auto& state = *m_state;
    state.menu = setup.menu;
    state.sandboxProblem = webProcessSandboxProblem();
    // The sandbox is probed before the web view is made, since it is turned on only when probing
    // found no problem.
    state.web = makeWebView(setup, environment, !state.sandboxProblem);
    state.cacheDirectory = environment.cacheDirectory / "WebKit";
    // buildWindow needs the web view, and followDesktopAppearance must come after it, since
    // followTextScale sets the web view's zoom.
    buildWindow(state, setup);
    followDesktopAppearance(state, setup.auxiliary);
    connectWebViewSignals(state);
    // Only the primary window listens for wake-ups.
    if (!setup.auxiliary)
        observeWake(state);
}

WebWindowGtk::~WebWindowGtk() {
    // close() runs first so every handler is disconnected before the widgets are destroyed.
    close();
    gtk_widget_destroy(m_state->window);
}

void WebWindowGtk::close() {
    auto& state = *m_state;
    // A second call returns at once, so close() may run both by request and from the destructor.
    if (state.closed)
        return;
    state.closed = true;
    if (state.systemBus && state.wakeSubscription)
        g_dbus_connection_signal_unsubscribe(state.systemBus.get(), state.wakeSubscription);
    // Settings handlers go first, before appearance is reset, so no setting change can reach a
    // freed DesktopAppearance.
    g_signal_handlers_disconnect_by_data(gtk_settings_get_default(), &state);
    state.appearance.reset();
    g_signal_handlers_disconnect_by_data(state.window, &state);
    g_signal_handlers_disconnect_by_data(state.web, &state);
    // Resetting self expires every weak pointer handed out to shortcuts, choosers and the wake
    // subscription.
    state.self.reset();
    // The page's messages go nowhere from here on; the widgets stay until the window object goes,
    // so late calls find a closed, hidden window.
    webkit_web_view_stop_loading(state.web);
    gtk_widget_hide(state.window);
}

std::optional<std::string> WebWindowGtk::sandboxProblem() const {
    return m_state->sandboxProblem;
}

std::optional<std::string> WebWindowGtk::currentUrl() const {
    const char* uri = webkit_web_view_get_uri(m_state->web);
    // An empty URI is treated the same as none.
    if (!uri || !*uri)
        return std::nullopt;
    return std::string(uri);
}

void WebWindowGtk::loadHtml(const std::string& html, const std::string& baseUrl) {
    webkit_web_view_load_html(m_state->web, html.c_str(), baseUrl.c_str());
}

void WebWindowGtk::evaluate(const std::string& script) {
    // No callback is given, so the result and any error are dropped. A length of -1 means the
    // script is NUL-terminated.
    webkit_web_view_evaluate_javascript(m_state->web, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void WebWindowGtk::present() {
    // The window is shown first, then present raises it and asks for focus.
    gtk_widget_show(m_state->window);
    gtk_window_present(GTK_WINDOW(m_state->window));
}

void WebWindowGtk::orderOut() {
    gtk_widget_hide(m_state->window);
}

bool WebWindowGtk::visible() const {
    return gtk_widget_get_visible(m_state->window);
}

bool WebWindowGtk::fullscreen() const {
    return m_state->fullscreen;
}

void WebWindowGtk::toggleFullscreen() {
    // Only a request. state.fullscreen changes later, in windowStateChanged, when the window
    // manager reports the new state.
    if (m_state->fullscreen)
        gtk_window_unfullscreen(GTK_WINDOW(m_state->window));
    else
        gtk_window_fullscreen(GTK_WINDOW(m_state->window));
}

bool WebWindowGtk::key() const {
    return gtk_window_is_active(GTK_WINDOW(m_state->window));
}

bool WebWindowGtk::hasSheet() const {
    // showChooser sets sheet and choiceMade clears it, so this is true while a chooser is open.
    return m_state->sheet != nullptr;
}

void WebWindowGtk::setDragStripHidden(bool hidden) {
    gtk_widget_set_visible(m_state->dragStrip, !hidden);
}

void WebWindowGtk::setPaper(double red, double green, double blue) {
    auto& state = *m_state;
    // The colour is always opaque. It becomes both the web view's background and the window's CSS
    // background, so no other colour shows before the page paints.
    GdkRGBA colour{red, green, blue, 1};
    webkit_web_view_set_background_color(state.web, &colour);
    GUnique<char> text(gdk_rgba_to_string(&colour));
    std::string css = std::string(".mirn-shell { background-color: ") + text.get() + "; }";
    // The provider is made and attached once; later calls only reload its rule. For example, white
    // becomes "rgb(255,255,255)".
    if (!state.paperStyle) {
        state.paperStyle = GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
        auto* context = gtk_widget_get_style_context(state.window);
        gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(state.paperStyle.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        gtk_style_context_add_class(context, "mirn-shell");
    }
    gtk_css_provider_load_from_data(state.paperStyle.get(), css.c_str(), -1, nullptr);
}

bool WebWindowGtk::systemDark() const {
    // False before DesktopAppearance exists and after close() resets it.
    return m_state->appearance && m_state->appearance->prefersDark();
}

bool WebWindowGtk::reduceTransparency() const {
    return m_state->appearance && m_state->appearance->highContrast();
}

std::pair<double, double> WebWindowGtk::contentSize() const {
    auto* content = m_state->content;
    // This is the allocation of the content overlay, the area under the band and the drag strip.
    return {gtk_widget_get_allocated_width(content), gtk_widget_get_allocated_height(content)};
}

bool WebWindowGtk::applicationActive() const {
    GOwned<GList, g_list_free> windows(gtk_window_list_toplevels());
    bool active = false;
    // True when any toplevel of the process is active, not only this window.
    for (GList* item = windows.get(); item; item = item->next)
        active = active || gtk_window_is_active(GTK_WINDOW(item->data));
    return active;
}

void WebWindowGtk::requestAttention() {
    gtk_window_set_urgency_hint(GTK_WINDOW(m_state->window), TRUE);
}

void WebWindowGtk::setMenuTitle(int tag, const std::string& title) {
    changeTaggedItem(*m_state, tag,
                     [&](MenuItem& item) { return std::exchange(item.title, title) != title; });
}

void WebWindowGtk::setMenuMark(int tag, const MenuItem& face) {
    // Only the mark, its label and the tooltip are copied from face. The change always counts, so
    // the widget is always redrawn.
    changeTaggedItem(*m_state, tag, [&](MenuItem& item) {
        item.mark = face.mark;
        item.markLabel = face.markLabel;
        item.tooltip = face.tooltip;
        return true;
    });
}

void WebWindowGtk::editingCommand(const std::string& command) {
    webkit_web_view_execute_editing_command(m_state->web, command.c_str());
}

void* WebWindowGtk::gtkWindow() const {
    return m_state->window;
}

void* WebWindowGtk::webView() const {
    return m_state->web;
}

void WebWindowGtk::terminateWebProcess() {
    webkit_web_view_terminate_web_process(m_state->web);
}

} // namespace mirn
