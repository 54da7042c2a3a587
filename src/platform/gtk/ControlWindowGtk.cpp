/*
 * Shows a menu model as a GTK window of boxed lists. fill rebuilds one list for each run of items
 * between separators, and rowFor turns each item into a row. Rows that act keep a heap-held
 * RowAction as object data. One row-activated handler per list reads that data back, then either
 * pops up the submenu or posts the item's action to the main queue. The window is built once in
 * the constructor and is only hidden on close or Escape; present fills and raises it, and setMenu
 * refills it only while it is shown.
 */
#include "platform/gtk/ControlWindowGtk.h"

#include "platform/gtk/MenuModelGtk.h"

#include <gtk/gtk.h>

namespace mirn {

namespace {
constexpr int windowWidth = 380;
constexpr int margin = 18;

// What a row does when activated, kept on the row.
struct RowAction {
    // Not owned: every acting row keeps this pointer, so the queue must outlive the window's rows.
    MainQueue* mainQueue;
    // A copy of the item, so the row no longer depends on the menu model once fill returns.
    MenuItem item;
};

// Destroy notify for the row's data: GObject calls it when the row is destroyed, freeing the
// RowAction allocated in rowFor.
void deleteRowAction(gpointer data) {
    delete static_cast<RowAction*>(data);
}

const char* const rowActionKey = "mirn-row-action";

void openSubmenu(GtkListBoxRow* row, const RowAction& action) {
    // A new menu is built from the item's submenu on each activation. It is attached to the row
    // and popped up below it, its top-left corner at the row's bottom-left corner.
    GtkWidget* menu = gtkMenuFrom(action.item.submenu, *action.mainQueue);
    gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(row), nullptr);
    destroyMenuWhenClosed(menu);
    gtk_menu_popup_at_widget(GTK_MENU(menu), GTK_WIDGET(row), GDK_GRAVITY_SOUTH_WEST,
                             GDK_GRAVITY_NORTH_WEST, nullptr);
}

void rowActivated(GtkListBox*, GtkListBoxRow* row, gpointer) {
    // Only acting rows carry a RowAction, so a missing one means there is nothing to do.
    auto* action = static_cast<RowAction*>(g_object_get_data(G_OBJECT(row), rowActionKey));
    if (!action)
        return;
    // A submenu takes precedence: an item with both a submenu and an action only opens the
    // submenu.
    if (!action->item.submenu.empty())
        return openSubmenu(row, *action);
    // The item is copied into the posted task, so the task never reads this RowAction, which is
    // freed with the row if the lists are rebuilt before the task runs.
    if (action->item.action)
        action->mainQueue->post([item = action->item] { item.action(item); });
}

GtkWidget* rowFor(const MenuItem& item, MainQueue& mainQueue) {
    GtkWidget* row = gtk_list_box_row_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_margin_start(box, 12);
    gtk_widget_set_margin_end(box, 12);
    gtk_widget_set_margin_top(box, 9);
    gtk_widget_set_margin_bottom(box, 9);
    GtkWidget* label = gtk_label_new(item.title.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_widget_set_hexpand(label, TRUE);
    if (item.mark != MenuItem::Mark::none)
        gtk_container_add(GTK_CONTAINER(box), markImage(item));
    gtk_container_add(GTK_CONTAINER(box), label);
    // A row acts only when it is enabled and has a submenu or an action. An enabled status line
    // with neither stays inert and dimmed.
    bool acts = item.enabled && (!item.submenu.empty() || item.action);
    // A submenu item gets the arrow instead of a check mark, even when its state is on.
    if (!item.submenu.empty())
        gtk_container_add(GTK_CONTAINER(box),
                          gtk_image_new_from_icon_name("pan-down-symbolic", GTK_ICON_SIZE_MENU));
    else if (item.state == MenuItem::State::on)
        gtk_container_add(GTK_CONTAINER(box), gtk_image_new_from_icon_name("object-select-symbolic",
                                                                           GTK_ICON_SIZE_MENU));
    if (!acts)
        gtk_style_context_add_class(gtk_widget_get_style_context(label), "dim-label");
    // Inert rows can be neither activated nor focused, so keyboard navigation skips them. No row
    // is selectable, matching the lists' selection mode.
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), acts);
    gtk_list_box_row_set_selectable(GTK_LIST_BOX_ROW(row), FALSE);
    gtk_widget_set_can_focus(row, acts);
    if (!item.tooltip.empty())
        gtk_widget_set_tooltip_text(row, item.tooltip.c_str());
    if (acts) {
        // The row owns its RowAction through the destroy notify, and only acting rows get one.
        g_object_set_data_full(G_OBJECT(row), rowActionKey, new RowAction{&mainQueue, item},
                               deleteRowAction);
        if (item.state == MenuItem::State::on)
            atk_object_set_description(gtk_widget_get_accessible(row), "已开启");
    }
    gtk_container_add(GTK_CONTAINER(row), box);
    return row;
}

// One handler per list with no user data: the callback finds everything it needs on the activated
// row itself.
GtkWidget* newSection() {
    GtkWidget* list = gtk_list_box_new();
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
    gtk_style_context_add_class(gtk_widget_get_style_context(list), "frame");
    g_signal_connect(list, "row-activated", G_CALLBACK(rowActivated), nullptr);
    return list;
}
} // namespace

// window and content are set by the constructor. content lives inside window, so destroying the
// window alone frees both.
struct ControlWindowGtk::Impl {
    MainQueue& mainQueue;
    GtkWidget* window = nullptr;
    GtkWidget* content = nullptr;

    // The menu's sections become boxed lists; the row that had the focus keeps it.
    void fill(const MenuModel& menu) {
        // Read before the old rows are destroyed. Focus is restored by position, so if the third
        // row had the focus, the third row of the rebuilt lists gets it, whatever item is there
        // now.
        int focused = focusedRow();
        gtk_container_foreach(
            GTK_CONTAINER(content), [](GtkWidget* child, gpointer) { gtk_widget_destroy(child); },
            nullptr);
        // A separator closes the current list, and the next item opens a new one. Leading,
        // trailing or repeated separators therefore create no empty lists.
        GtkWidget* section = nullptr;
        for (const auto& item : menu) {
            if (item.separator) {
                section = nullptr;
                continue;
            }
            if (!section) {
                section = newSection();
                gtk_container_add(GTK_CONTAINER(content), section);
            }
            gtk_container_add(GTK_CONTAINER(section), rowFor(item, mainQueue));
        }
        // Widgets created in fill start hidden, so the content is shown again after each rebuild.
        gtk_widget_show_all(content);
        if (focused >= 0)
            focusRow(focused);
    }

    // Flattens every section's rows in display order; focusedRow returns, and focusRow takes,
    // indices into this list. The GList copies are freed, but the widgets they point to are not.
    std::vector<GtkWidget*> rows() const {
        std::vector<GtkWidget*> all;
        GList* sections = gtk_container_get_children(GTK_CONTAINER(content));
        for (GList* s = sections; s; s = s->next) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(s->data));
            for (GList* c = children; c; c = c->next)
                all.push_back(GTK_WIDGET(c->data));
            g_list_free(children);
        }
        g_list_free(sections);
        return all;
    }

    // Answers -1 when the focus is on no row, such as the header's close button or nothing at all.
    int focusedRow() const {
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
        auto all = rows();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i] == focus)
                return static_cast<int>(i);
        return -1;
    }

    void focusRow(int index) {
        auto all = rows();
        // An index past the end, after the menu has shrunk, restores no focus. Negative indices
        // never arrive, because fill checks for them.
        if (index < static_cast<int>(all.size()))
            gtk_widget_grab_focus(all[static_cast<std::size_t>(index)]);
    }

    // Escape hides the window, as closing does. Any other key returns FALSE and goes on to the
    // default handlers.
    static gboolean keyPressed(GtkWidget* window, GdkEventKey* event, gpointer) {
        if (event->keyval != GDK_KEY_Escape)
            return FALSE;
        gtk_widget_hide(window);
        return TRUE;
    }
};

ControlWindowGtk::ControlWindowGtk(MainQueue& mainQueue, std::string title)
    : m_impl(new Impl{mainQueue}) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    m_impl->window = window;
    GtkWidget* header = gtk_header_bar_new();
    gtk_header_bar_set_title(GTK_HEADER_BAR(header), title.c_str());
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
    gtk_window_set_titlebar(GTK_WINDOW(window), header);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_icon_name(GTK_WINDOW(window), "hifispeaker");
    gtk_window_set_default_size(GTK_WINDOW(window), windowWidth, 620);
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    // No horizontal scrolling: labels wrap to the window's width instead, and the lists scroll
    // vertically when they are taller than the window.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
    m_impl->content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
    gtk_widget_set_margin_start(m_impl->content, margin);
    gtk_widget_set_margin_end(m_impl->content, margin);
    gtk_widget_set_margin_top(m_impl->content, margin);
    gtk_widget_set_margin_bottom(m_impl->content, margin);
    gtk_container_add(GTK_CONTAINER(scroller), m_impl->content);
    gtk_container_add(GTK_CONTAINER(window), scroller);
    // Closing only hides the window, so its widgets and the Impl pointers stay valid for the next
    // present.
    g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    g_signal_connect(window, "key-press-event", G_CALLBACK(Impl::keyPressed), nullptr);
    // Only the contents are shown here; the window itself stays hidden until present.
    gtk_widget_show_all(scroller);
    gtk_widget_show(header);
}

// Destroying the toplevel destroys every row, and each row's destroy notify frees its RowAction.
ControlWindowGtk::~ControlWindowGtk() {
    gtk_widget_destroy(m_impl->window);
}

void ControlWindowGtk::present(const MenuModel& menu) {
    m_impl->fill(menu);
    gtk_window_present(GTK_WINDOW(m_impl->window));
}

void ControlWindowGtk::setMenu(const MenuModel& menu) {
    // A hidden window is not rebuilt; present fills it with the current menu when it is shown
    // next.
    if (visible())
        m_impl->fill(menu);
}

bool ControlWindowGtk::visible() const {
    return gtk_widget_get_visible(m_impl->window);
}

} // namespace mirn
