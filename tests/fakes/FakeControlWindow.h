#pragma once

#include "platform/ControlWindow.h"

namespace mirn::testing {

// A control window that keeps the menu it shows and whether it is open.
class FakeControlWindow final : public ControlWindow {
public:
    void present(const MenuModel& menu) override {
        this->menu = menu;
        open = true;
        ++presented;
    }
    void setMenu(const MenuModel& menu) override {
        if (open)
            this->menu = menu;
    }
    bool visible() const override { return open; }

    MenuModel menu;
    bool open = false;
    int presented = 0;
};

} // namespace mirn::testing
