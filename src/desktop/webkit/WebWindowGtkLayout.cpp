// The window's layout check, for the desktop window self-test.
#include "desktop/webkit/WebWindowGtkState.h"

namespace mirn {
namespace {

// The band's close button, as the desktop's decoration layout places it.
GtkWidget* closeButton(GtkWidget* widget) {
    // Searches depth first: a button that carries the "close" style class is returned as it is,
    // and any other container is searched child by child. gtk_container_forall also visits
    // internal children, which gtk_container_get_children leaves out.
    if (GTK_IS_BUTTON(widget) &&
        gtk_style_context_has_class(gtk_widget_get_style_context(widget), "close"))
        return widget;
    // A widget that is neither a close button nor a container ends its branch with no match.
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    GtkWidget* found = nullptr;
    // The callback checks the slot before it recurses, so after the first match the remaining
    // children are skipped. The first close button in tree order wins.
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
            auto** result = static_cast<GtkWidget**>(data);
            if (!*result)
                *result = closeButton(child);
        },
        &found);
    return found;
}

// Copies the container's child list into a vector. GOwned frees only the list cells, not the
// widgets. The argument must be a GtkContainer.
std::vector<GtkWidget*> childrenOf(GtkWidget* container) {
    std::vector<GtkWidget*> result;
    GOwned<GList, g_list_free> children(gtk_container_get_children(GTK_CONTAINER(container)));
    for (GList* item = children.get(); item; item = item->next)
        result.push_back(GTK_WIDGET(item->data));
    return result;
}

// Uses childrenOf, so unlike closeButton it does not look into internal children. The `found ||`
// short-circuit stops recursion into later children once a toolbar has been found.
bool hasToolbar(GtkWidget* widget) {
    if (GTK_IS_TOOLBAR(widget))
        return true;
    if (!GTK_IS_CONTAINER(widget))
        return false;
    bool found = false;
    for (auto* child : childrenOf(widget))
        found = found || hasToolbar(child);
    return found;
}

// Reads background-color for the widget's current state. The result is true only when a colour
// came back and its alpha is exactly 0. GOwned frees the boxed copy that gtk_style_context_get
// hands out.
bool transparent(GtkWidget* widget) {
    GdkRGBA* background = nullptr;
    auto* context = gtk_widget_get_style_context(widget);
    gtk_style_context_get(context, gtk_style_context_get_state(context), "background-color",
                          &background, nullptr);
    GOwned<GdkRGBA, gdk_rgba_free> owned(background);
    return background && background->alpha == 0;
}

// True only when both alignments are FILL and all four margins are zero.
bool fills(GtkWidget* widget) {
    return gtk_widget_get_halign(widget) == GTK_ALIGN_FILL &&
           gtk_widget_get_valign(widget) == GTK_ALIGN_FILL &&
           gtk_widget_get_margin_top(widget) == 0 && gtk_widget_get_margin_bottom(widget) == 0 &&
           gtk_widget_get_margin_start(widget) == 0 && gtk_widget_get_margin_end(widget) == 0;
}

} // namespace

// Checks two groups in order, structure first and then backing, and returns the message of the
// first group that fails; nullopt means both passed. m_state must be set.
std::optional<std::string> WebWindowGtk::layoutProblem() const {
    const auto& state = *m_state;
    auto* window = GTK_WINDOW(state.window);
    int width = 0, height = 0;
    // This is the requested default size, not the current allocation, so a resize by the user does
    // not change the result.
    gtk_window_get_default_size(window, &width, &height);
    auto children = childrenOf(state.content);
    // Requires the fixed title, a custom titlebar that is set but hidden, and a transparent top
    // band that is top-aligned and shares a parent with content. No toolbar may appear anywhere in
    // the window. Content must hold exactly three children in the order glassHost, web, dragStrip,
    // with the web view filling. The default size must be exactly 1180×820, and the top band must
    // contain a close button.
    bool layout = g_strcmp0(gtk_window_get_title(window), "Tavrin") == 0 &&
                  gtk_window_get_titlebar(window) == state.titlebar &&
                  !gtk_widget_get_visible(state.titlebar) && transparent(state.topBand) &&
                  gtk_widget_get_parent(state.topBand) == gtk_widget_get_parent(state.content) &&
                  gtk_widget_get_valign(state.topBand) == GTK_ALIGN_START &&
                  !hasToolbar(state.window) && children.size() == 3 &&
                  children[0] == state.glassHost && children[1] == GTK_WIDGET(state.web) &&
                  children[2] == state.dragStrip && fills(GTK_WIDGET(state.web)) && width == 1180 &&
                  height == 820 && closeButton(state.topBand) != nullptr;
    if (!layout)
        return "FAIL desktop window layout";
    // The colour is zero-initialised before WebKit writes it.
    GdkRGBA under{};
    webkit_web_view_get_background_color(state.web, &under);
    auto* screen = gtk_widget_get_screen(state.window);
    // Counts only when the window uses the screen's RGBA visual and that visual differs from the
    // system visual. A screen whose RGBA visual is its system visual therefore does not count.
    bool rgbaVisual = gtk_widget_get_visual(state.window) == gdk_screen_get_rgba_visual(screen) &&
                      gdk_screen_get_rgba_visual(screen) != gdk_screen_get_system_visual(screen);
    // The backing passes only when the web view's background alpha is exactly 1, paperStyle is
    // set, the window is not on a distinct RGBA visual and the glass host is hidden.
    if (under.alpha != 1 || !state.paperStyle || rgbaVisual ||
        gtk_widget_get_visible(state.glassHost))
        return "FAIL opaque window backing";
    return std::nullopt;
}

// Emits delete-event with a synthetic GDK_DELETE event, as a close from the window manager would.
// A handler that returns TRUE keeps the window, so true means no handler objected.
bool WebWindowGtk::askToClose() {
    GOwned<GdkEvent, gdk_event_free> event(gdk_event_new(GDK_DELETE));
    gboolean kept = FALSE;
    g_signal_emit_by_name(m_state->window, "delete-event", event.get(), &kept);
    return !kept;
}

// Looks up the decide-policy signal id on the web view type. A blocked handler does not count,
// because may_be_blocked is FALSE.
bool WebWindowGtk::decidesNavigation() const {
    guint decide = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    return g_signal_has_handler_pending(m_state->web, decide, 0, FALSE);
}

} // namespace mirn
