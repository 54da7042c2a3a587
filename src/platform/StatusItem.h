#pragma once

#include "platform/MenuModel.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mirn {

// The application's icon in the desktop's status area (tray) with its menu. Destroying it
// removes it from the status area. Main thread only.
class StatusItem {
public:
    virtual ~StatusItem() = default;

    // Shows `iconName` (a bundled icon) with `description` for assistive technologies.
    virtual void showIcon(const std::string& iconName, const std::string& description) = 0;
    // Shows a picture (PNG data) in place of the icon, with `description` as its tooltip.
    virtual void showImage(const std::vector<std::uint8_t>& png,
                           const std::string& description) = 0;
    virtual void setMenu(MenuModel menu) = 0;
    // Called just before the menu opens, so its owner can rebuild it.
    virtual void setMenuWillOpen(std::function<void()> handler) = 0;
    // Opens the menu as if the user had clicked the item.
    virtual void openMenu() = 0;
};

} // namespace mirn
