/*
 * Records what the code under test hands a status item in public fields, so tests can read back
 * the icon, label, menu and handlers. `setHost` plays the tray host coming or going and fires the
 * stored host-changed handler.
 */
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
    void showLabel(const std::string& label, const std::string& guide) override {
        this->label = label;
        this->guide = guide;
        // Counts every label shown, repeats of the same text included, so a test can tell that a
        // redraw happened.
        ++labels;
    }
    bool hostAvailable() const override { return host; }
    void setHostChanged(std::function<void()> handler) override {
        hostChanged = std::move(handler);
    }
    // The tray host comes or goes.
    void setHost(bool available) {
        host = available;
        if (hostChanged)
            hostChanged();
    }
    void setMenu(MenuModel menu) override { this->menu = std::move(menu); }
    void setMenuWillOpen(std::function<void()> handler) override {
        menuWillOpen = std::move(handler);
    }
    // Only counts; the stored `menuWillOpen` handler is not called.
    void openMenu() override { ++openCount; }

    std::string iconName;
    std::string description;
    std::string label;
    std::string guide;
    int labels = 0;
    bool host = true;
    std::function<void()> hostChanged;
    MenuModel menu;
    std::function<void()> menuWillOpen;
    int openCount = 0;
};

} // namespace mirn::testing
