// The site chooser: a message dialog modal to the window, with a pop-up of the sites and their
// availability marks.
#include "desktop/webkit/WebWindowGtkState.h"
#include "platform/gtk/MenuModelGtk.h"

namespace mirn {
namespace {

// The column order must match the types given to gtk_list_store_new in sitePopup.
enum SiteColumn { markColumn, titleColumn, siteColumn, tooltipColumn, columnCount };
constexpr int popupWidth = 370;
constexpr int popupHeight = 28;
// Buttons answer with their index, so this value coincides with the second button's response.
constexpr int cancelResponse = 1;

// A pixbuf is always made, but a row with Mark::none stores null. The site comes from represented
// only when that holds a string, and otherwise it is empty.
void fillSiteRow(GtkListStore* store, GtkTreeIter* row, const MenuItem& item) {
    GRef<GdkPixbuf> mark = GRef<GdkPixbuf>::adopt(newMarkPixbuf(item.mark));
    const auto* site = item.represented ? std::get_if<std::string>(&*item.represented) : nullptr;
    gtk_list_store_set(store, row, markColumn,
                       item.mark == MenuItem::Mark::none ? nullptr : mark.get(), titleColumn,
                       item.title.c_str(), siteColumn, site ? site->c_str() : "", tooltipColumn,
                       item.tooltip.c_str(), -1);
}

// The site column is the id column, so gtk_combo_box_get_active_id gives the chosen site. The row
// at sheet.selected starts active. The combo box keeps the store, so the local reference is
// released.
GtkWidget* sitePopup(WebWindowGtk::State& state, const SiteSheet& sheet) {
    auto owned = GRef<GtkListStore>::adopt(gtk_list_store_new(
        columnCount, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING));
    auto* store = owned.get();
    for (const auto& item : sheet.sites) {
        GtkTreeIter row;
        gtk_list_store_append(store, &row);
        fillSiteRow(store, &row, item);
    }
    GtkWidget* popup = gtk_combo_box_new_with_model(GTK_TREE_MODEL(store));
    auto* mark = gtk_cell_renderer_pixbuf_new();
    gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(popup), mark, FALSE);
    gtk_cell_layout_add_attribute(GTK_CELL_LAYOUT(popup), mark, "pixbuf", markColumn);
    auto* title = gtk_cell_renderer_text_new();
    gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(popup), title, TRUE);
    gtk_cell_layout_add_attribute(GTK_CELL_LAYOUT(popup), title, "text", titleColumn);
    gtk_combo_box_set_id_column(GTK_COMBO_BOX(popup), siteColumn);
    gtk_combo_box_set_active(GTK_COMBO_BOX(popup), static_cast<int>(sheet.selected));
    gtk_widget_set_size_request(popup, popupWidth, popupHeight);
    gtk_widget_set_name(popup, "mirn-site-popup");
    g_signal_connect(
        popup, "notify::popup-shown", G_CALLBACK(+[](GObject* popup, GParamSpec*, gpointer data) {
            gboolean shown = FALSE;
            g_object_get(popup, "popup-shown", &shown, nullptr);
            // The delegate is told only when the list opens, not when it closes.
            if (shown)
                static_cast<WebWindowGtk::State*>(data)->delegate.siteChooserWillOpen();
        }),
        &state);
    return popup;
}

// The selected site's tooltip on the pop-up itself.
void showSelectedTooltip(GtkComboBox* popup) {
    GtkTreeIter row;
    GUnique<char> tooltip;
    // With no active row, or an empty tooltip, the tooltip is cleared.
    if (gtk_combo_box_get_active_iter(popup, &row))
        gtk_tree_model_get(gtk_combo_box_get_model(popup), &row, tooltipColumn, &tooltip, -1);
    gtk_widget_set_tooltip_text(GTK_WIDGET(popup),
                                tooltip && *tooltip.get() ? tooltip.get() : nullptr);
}

// Reads the site before destroying the dialog. It moves the callback out and clears the sheet
// state before calling it, so done can open a new sheet. A negative response, such as a close
// (GTK_RESPONSE_DELETE_EVENT), becomes cancelResponse.
void siteSheetAnswered(GtkDialog* dialog, int response, gpointer data) {
    auto& state = *static_cast<WebWindowGtk::State*>(data);
    auto* popup = GTK_COMBO_BOX(g_object_get_data(G_OBJECT(dialog), "mirn-site-popup"));
    const char* chosen = gtk_combo_box_get_active_id(popup);
    std::string site = chosen ? chosen : "";
    auto done = std::move(state.siteSheetDone);
    state.siteSheet = nullptr;
    // The shared sheet mark is cleared only if it still points at this dialog.
    if (state.sheet == GTK_WIDGET(dialog))
        state.sheet = nullptr;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (done)
        done(response >= 0 ? response : cancelResponse, site);
}

} // namespace

// An open sheet is ended first with cancelResponse, which runs its callback synchronously through
// the response signal. Button i answers with i, and the first button is the default. The call
// returns at once; siteSheetAnswered delivers the answer.
void WebWindowGtk::showSiteSheet(const SiteSheet& sheet,
                                 std::function<void(int response, std::string site)> done) {
    auto& state = *m_state;
    if (state.siteSheet)
        endSiteSheet(cancelResponse);
    GtkWidget* dialog = gtk_message_dialog_new(
        GTK_WINDOW(state.window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", sheet.message.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             sheet.informative.c_str());
    for (std::size_t i = 0; i < sheet.buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), sheet.buttons[i].c_str(), static_cast<int>(i));
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    GtkWidget* popup = sitePopup(state, sheet);
    g_signal_connect(popup, "changed", G_CALLBACK(showSelectedTooltip), nullptr);
    showSelectedTooltip(GTK_COMBO_BOX(popup));
    // Stored under a key so that the response handler and updateSiteSheet can find the pop-up.
    g_object_set_data(G_OBJECT(dialog), "mirn-site-popup", popup);
    auto* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    gtk_container_add(GTK_CONTAINER(area), popup);
    gtk_widget_show(popup);
    state.siteSheet = dialog;
    state.sheet = dialog;
    state.siteSheetDone = std::move(done);
    g_signal_connect(dialog, "response", G_CALLBACK(siteSheetAnswered), &state);
    gtk_window_present(GTK_WINDOW(dialog));
}

// Refreshes existing rows in place, pairing them with items in order. With 5 rows and 3 items,
// only the first 3 rows change; items beyond the row count are dropped. Does nothing when no sheet
// is open.
void WebWindowGtk::updateSiteSheet(const MenuModel& sites) {
    auto& state = *m_state;
    if (!state.siteSheet)
        return;
    auto* popup = GTK_COMBO_BOX(g_object_get_data(G_OBJECT(state.siteSheet), "mirn-site-popup"));
    auto* model = gtk_combo_box_get_model(popup);
    GtkTreeIter row;
    bool more = gtk_tree_model_get_iter_first(model, &row);
    for (const auto& item : sites) {
        if (!more)
            break;
        fillSiteRow(GTK_LIST_STORE(model), &row, item);
        more = gtk_tree_model_iter_next(model, &row);
    }
    showSelectedTooltip(popup);
}

// gtk_dialog_response emits the response signal, so siteSheetAnswered runs before this call
// returns. Does nothing when no sheet is open.
void WebWindowGtk::endSiteSheet(int response) {
    if (m_state->siteSheet)
        gtk_dialog_response(GTK_DIALOG(m_state->siteSheet), response);
}

} // namespace mirn
