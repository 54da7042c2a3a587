#pragma once

#include "platform/ControlWindow.h"
#include "platform/MainQueue.h"

#include <memory>
#include <string>

namespace mirn {

// The control window as a GTK window: a header bar with the application's name and the menu's
// items as boxed lists, one per section of the menu. Status lines are text, actions are rows
// that run them (a check mark on the ones that are on), submenus open as menus from their row.
// Closing it hides it. Main thread only.
class ControlWindowGtk final : public ControlWindow {
public:
    ControlWindowGtk(MainQueue& mainQueue, std::string title);
    ~ControlWindowGtk() override;

    void present(const MenuModel& menu) override;
    void setMenu(const MenuModel& menu) override;
    bool visible() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace mirn
