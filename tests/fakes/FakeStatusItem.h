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
    void showImage(const std::vector<std::uint8_t>& png, const std::string& description) override {
        image = png;
        this->description = description;
        iconName.clear();
        ++images;
    }
    void setMenu(MenuModel menu) override { this->menu = std::move(menu); }
    void setMenuWillOpen(std::function<void()> handler) override {
        menuWillOpen = std::move(handler);
    }
    void openMenu() override { ++openCount; }

    std::string iconName;
    std::string description;
    std::vector<std::uint8_t> image;
    int images = 0;
    MenuModel menu;
    std::function<void()> menuWillOpen;
    int openCount = 0;
};

} // namespace mirn::testing
