#pragma once

#include "platform/MenuModel.h"

namespace mirn {

// A small window holding what the status menu holds, for desktops where no tray shows the status
// item: the way in when the application is opened again. Main thread only.
class ControlWindow {
public:
    virtual ~ControlWindow() = default;
    // Shows the window with `menu`, raised and given the launch's activation where there is one.
    virtual void present(const MenuModel& menu) = 0;
    // Shows `menu` in place while the window is open; does nothing while it is closed.
    virtual void setMenu(const MenuModel& menu) = 0;
    virtual bool visible() const = 0;
};

} // namespace mirn
