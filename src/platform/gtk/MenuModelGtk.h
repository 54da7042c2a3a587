#pragma once

#include "platform/MainQueue.h"
#include "platform/MenuModel.h"

#include <map>

typedef struct _GtkMenuShell GtkMenuShell;
typedef struct _GtkWidget GtkWidget;
typedef struct _GdkPixbuf GdkPixbuf;

namespace mirn {

// Appends the model's items to a GtkMenu (or any menu shell). Chosen actions run on the main
// queue, after the menu's own signal handling, so an action may rebuild the menu.
// `tagged`, when given, receives the widget of every item with a tag.
void fillGtkMenu(GtkMenuShell* shell, const MenuModel& model, MainQueue& mainQueue,
                 std::map<int, GtkWidget*>* tagged = nullptr);
// A new GtkMenu holding the model's items.
GtkWidget* gtkMenuFrom(const MenuModel& model, MainQueue& mainQueue,
                       std::map<int, GtkWidget*>* tagged = nullptr);
// Shows the item's title, mark and tooltip in its menu item widget, in place (an open menu
// stays open).
void showMenuItemFace(GtkWidget* widget, const MenuItem& item);
// The item's mark as an image widget, described by its label.
GtkWidget* markImage(const MenuItem& item);
// A menu popped up for one choice is destroyed once it closes, after its activation was handled.
void destroyMenuWhenClosed(GtkWidget* menu);
// A new 14 × 14 picture of the mark: a filled dot of 8 in its colour (grey, green, red).
GdkPixbuf* newMarkPixbuf(MenuItem::Mark mark);

} // namespace mirn
