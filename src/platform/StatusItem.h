#pragma once

#include "platform/MenuModel.h"

#include <functional>
#include <string>

namespace mirn {

// The application's icon in the desktop's status area (tray) with its menu. Destroying it
// removes it from the status area. Main thread only.
class StatusItem {
public:
    virtual ~StatusItem() = default;

    // Shows `iconName` (a themed or bundled icon) with `description`, the item's title: its
    // tooltip and what assistive technologies read.
    virtual void showIcon(const std::string& iconName, const std::string& description) = 0;
    // Text beside the icon, drawn by the tray host in the panel's own font and colours where it
    // shows labels (empty: none). `guide` is as wide as the label ever gets, so the host can keep
    // the item's width while the text changes.
    virtual void showLabel(const std::string& label, const std::string& guide) = 0;
    // Whether a tray host shows the item (a StatusNotifierItem host).
    virtual bool hostAvailable() const = 0;
    // Called on the main thread whenever hostAvailable() may have changed.
    virtual void setHostChanged(std::function<void()> handler) = 0;
    virtual void setMenu(MenuModel menu) = 0;
    // Called just before the menu opens, so its owner can rebuild it.
    virtual void setMenuWillOpen(std::function<void()> handler) = 0;
    // Opens the menu as if the user had clicked the item.
    virtual void openMenu() = 0;
};

} // namespace mirn
