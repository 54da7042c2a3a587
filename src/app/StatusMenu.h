#pragma once

#include "lyrics/MenuLyricView.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "platform/MenuModel.h"
#include "platform/StatusItem.h"

#include <functional>
#include <memory>
#include <string>

namespace mirn {

// The status item in the tray: its icon, or the current lyric line drawn in its slot, and the
// menu the helper builds for it. Until an item is attached (and on a desktop without a tray) it
// only keeps the menu and the line. Main thread only.
class StatusMenu {
public:
    StatusMenu(MainQueue& mainQueue, Clock& clock);
    StatusMenu(const StatusMenu&) = delete;
    StatusMenu& operator=(const StatusMenu&) = delete;

    // Shows the icon on `item`; `menuWillOpen` runs each time its menu is about to open.
    void attach(std::unique_ptr<StatusItem> item, std::function<void()> menuWillOpen);
    void remove();
    bool attached() const { return m_item != nullptr; }

    void setMenu(MenuModel menu);
    const MenuModel& menu() const { return m_menu; }
    void openMenu();

    // The current lyric line (empty when there is none), drawn in the slot when `inSlot` is set;
    // otherwise the slot shows the icon.
    void showLine(std::string line, bool inSlot);
    const std::string& line() const { return m_line; }
    // Stops the slot's scrolling for good (the application ends).
    void stopAnimation() { m_view.stopAnimation(); }

private:
    void viewChanged();
    void pushImage();

    MainQueue& m_mainQueue;
    Clock& m_clock;
    MenuLyricView m_view;
    std::unique_ptr<StatusItem> m_item;
    MenuModel m_menu;
    std::string m_line;
    // The tray gets the slot's picture at most every quarter second.
    bool m_slotShown = false;
    bool m_imagePending = false;
    Uptime m_lastImage{};
    // Delayed pictures hold this weakly: they do nothing once the menu is gone.
    std::shared_ptr<StatusMenu*> m_self;
};

} // namespace mirn
