#pragma once

#include "platform/MainQueue.h"
#include "platform/MenuModel.h"

typedef struct _GtkMenuShell GtkMenuShell;
typedef struct _GtkWidget GtkWidget;

namespace mirn {

// Appends the model's items to a GtkMenu (or any menu shell). Chosen actions run on the main
// queue, after the menu's own signal handling, so an action may rebuild the menu.
void fillGtkMenu(GtkMenuShell* shell, const MenuModel& model, MainQueue& mainQueue);
// A new GtkMenu holding the model's items.
GtkWidget* gtkMenuFrom(const MenuModel& model, MainQueue& mainQueue);

} // namespace mirn
