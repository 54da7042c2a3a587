#pragma once

#include "platform/StatusItem.h"

namespace mirn::testing {

// A status item that keeps what it was given, so tests can read the menu model.
class FakeStatusItem final : public StatusItem {
public:
    void showIcon(const std::string& iconName, const std::string& description) override {
        this->iconName = iconName;
        this->description = description;
    }
    void setMenu(MenuModel menu) override { this->menu = std::move(menu); }
    void setMenuWillOpen(std::function<void()> handler) override {
        menuWillOpen = std::move(handler);
    }
    void openMenu() override { ++openCount; }

    std::string iconName;
    std::string description;
    MenuModel menu;
    std::function<void()> menuWillOpen;
    int openCount = 0;
};

} // namespace mirn::testing
