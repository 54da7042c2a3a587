#pragma once

#include "platform/MainQueue.h"
#include "platform/StatusItem.h"

#include <filesystem>
#include <memory>

namespace mirn {

// The status item as a StatusNotifierItem (libayatana-appindicator); its menu is a GtkMenu
// rebuilt from the model. Menu actions run on the main queue after the menu's own signal
// handling has finished, so an action may rebuild the menu.
class StatusItemAppIndicator final : public StatusItem {
public:
    StatusItemAppIndicator(MainQueue& mainQueue, std::string identifier,
                           std::filesystem::path iconDirectory);
    ~StatusItemAppIndicator() override;

    void showIcon(const std::string& iconName, const std::string& description) override;
    void showLabel(const std::string& label, const std::string& guide) override;
    bool hostAvailable() const override;
    void setHostChanged(std::function<void()> handler) override;
    void setMenu(MenuModel menu) override;
    void setMenuWillOpen(std::function<void()> handler) override;
    void openMenu() override;

    // The GtkMenu the indicator exports (a GtkMenu*), for tests of the rendering.
    void* gtkMenu() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace mirn
