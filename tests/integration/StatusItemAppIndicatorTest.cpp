// The tray item's menu as GTK renders it, on the hermetic display.
#include "platform/gtk/StatusItemAppIndicator.h"

#include "platform/glib/GlibPtr.h"
#include "platform/glib/MainQueueGLib.h"
#include "support/RunLoop.h"
#include "support/TrayMenu.h"

#include <atomic>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <thread>

namespace mirn::testing {
namespace {

using namespace std::chrono_literals;

std::vector<GtkWidget*> children(GtkWidget* menu) {
    std::vector<GtkWidget*> widgets;
    // The list is newly allocated and freed by the caller; the widgets in it are not owned here.
    GList* list = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* entry = list; entry; entry = entry->next)
        widgets.push_back(GTK_WIDGET(entry->data));
    g_list_free(list);
    return widgets;
}

std::string label(GtkWidget* item) {
    // Items without a label, such as a separator, give null, which is returned as an empty string.
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    return text ? text : "";
}

class StatusItemAppIndicatorTest : public ::testing::Test {
protected:
    // gtk_init_check fails rather than aborting when no display is reachable.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

    MainQueueGLib queue;
    // Declared after `queue`, so the queue already exists when the item is constructed with it.
    StatusItemAppIndicator item{queue, "brackel.MirnAudioHelper.test", MIRN_RESOURCES_DIR "/Icons"};
};

TEST_F(StatusItemAppIndicatorTest, RendersTheModelAndRunsActionsOnTheMainQueue) {
    int copied = 0;
    MenuItem code;
    code.title = "配对码：12345678";
    code.enabled = true;
    code.action = [&](const MenuItem&) { ++copied; };
    MenuItem lyrics;
    lyrics.title = "菜单栏歌词";
    lyrics.enabled = true;
    lyrics.state = MenuItem::State::on;
    lyrics.action = [](const MenuItem&) {};
    MenuItem site;
    site.title = "连接站点";
    site.enabled = true;
    site.submenu.push_back(lyrics);
    item.showIcon("hifispeaker", "Brackel音频 Helper");
    // The first item has only a title and must render insensitive, as checked below.
    item.setMenu({MenuItem{.title = "Brackel音频 / CORE AUDIO"}, code, lyrics,
                  MenuItem::separatorItem(), site});

    auto* menu = static_cast<GtkWidget*>(item.gtkMenu());
    auto widgets = children(menu);
    ASSERT_EQ(widgets.size(), 5u);
    EXPECT_EQ(label(widgets[0]), "Brackel音频 / CORE AUDIO");
    EXPECT_FALSE(gtk_widget_get_sensitive(widgets[0]));
    EXPECT_EQ(label(widgets[1]), "配对码：12345678");
    EXPECT_TRUE(gtk_widget_get_sensitive(widgets[1]));
    ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(widgets[2]));
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widgets[2])));
    EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(widgets[3]));
    GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widgets[4]));
    ASSERT_TRUE(submenu);
    EXPECT_EQ(children(submenu).size(), 1u);
    // What assistive technology reads of each entry: its name, role and state.
    auto* accessible = gtk_widget_get_accessible(widgets[2]);
    EXPECT_STREQ(atk_object_get_name(accessible), "菜单栏歌词");
    EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_CHECK_MENU_ITEM);
    // adopt takes over the reference that atk_object_ref_state_set returns, so it is released with
    // `states`.
    GRef<AtkStateSet> states = GRef<AtkStateSet>::adopt(atk_object_ref_state_set(accessible));
    EXPECT_TRUE(atk_state_set_contains_state(states.get(), ATK_STATE_CHECKED));
    EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(widgets[1])), "配对码：12345678");
    EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(widgets[4])), ATK_ROLE_MENU);

    gtk_menu_item_activate(GTK_MENU_ITEM(widgets[1]));
    // The action is deferred to the main queue, so nothing runs until the loop turns.
    EXPECT_EQ(copied, 0) << "actions run after the menu's own signal handling";
    EXPECT_TRUE(runLoopUntil([&] { return copied == 1; }, 2s));

    // The same GtkMenu is refilled, so `menu` stays valid and its children are replaced.
    item.setMenu({MenuItem{.title = "配对码：正在连接…"}});
    widgets = children(menu);
    ASSERT_EQ(widgets.size(), 1u);
    EXPECT_EQ(label(widgets[0]), "配对码：正在连接…");
}

// What a tray host does before it shows the menu over D-Bus, from a connection of its own (on a
// thread: this one serves the item): the menu's "AboutToShow" on its root item.
bool askAboutToShowOverTheBus() {
    // -1 means still waiting, 1 means the call succeeded and 0 means it failed. It is atomic
    // because the host thread writes it.
    std::atomic<int> outcome = -1;
    // The call runs on a thread because this thread must turn the main loop that answers the
    // item's bus requests.
    std::thread host([&] {
        // The path comes from the item's id with dots turned into underscores:
        // "brackel.MirnAudioHelper.test" becomes "brackel_MirnAudioHelper_test".
        auto menu = TrayMenu::find("/org/ayatana/NotificationItem/brackel_MirnAudioHelper_test");
        outcome = menu && menu->aboutToShow() ? 1 : 0;
        // Wakes the default context so runLoopUntil checks `outcome` again without waiting for
        // another event.
        g_main_context_wakeup(nullptr);
    });
    runLoopUntil([&] { return outcome >= 0; }, 10s);
    host.join();
    return outcome == 1;
}

TEST_F(StatusItemAppIndicatorTest, TheTrayHostsRequestBeforeShowingTheMenuMakesItAfresh) {
    int opened = 0;
    item.setMenuWillOpen([&] { ++opened; });
    item.setMenu({MenuItem{.title = "输出设备"}});
    // A predicate that never holds makes this a plain 200 ms turn of the loop, giving the item
    // time to publish its menu.
    runLoopUntil([] { return false; }, 200ms);
    ASSERT_TRUE(askAboutToShowOverTheBus());
    EXPECT_TRUE(runLoopUntil([&] { return opened >= 1; }, 2s)) << opened;
}

TEST_F(StatusItemAppIndicatorTest, TimersKeepFiringWhileTheMenuIsOpen) {
    bool opened = false;
    item.setMenuWillOpen([&] { opened = true; });
    item.setMenu({MenuItem{.title = "Brackel音频 / CORE AUDIO"}});
    // Let the indicator settle on its host (or its fallback) before the menu opens.
    runLoopUntil([] { return false; }, 500ms);
    item.openMenu();
    auto* menu = static_cast<GtkWidget*>(item.gtkMenu());
    ASSERT_TRUE(runLoopUntil([&] { return gtk_widget_get_visible(menu) && opened; }, 2s));
    int ticks = 0;
    // A repeating 20 ms timer needs at least 100 ms for five ticks. Reaching them shows the main
    // queue still runs while the menu is open.
    auto timer = queue.startTimer(20ms, true, [&] { ++ticks; });
    EXPECT_TRUE(runLoopUntil([&] { return ticks >= 5; }, 2s));
    EXPECT_TRUE(gtk_widget_get_visible(menu));
    // Closes the menu so it does not stay open into teardown.
    gtk_menu_popdown(GTK_MENU(menu));
}

} // namespace
} // namespace mirn::testing
