#pragma once

#include "lyrics/MenuLyricView.h"
#include "platform/Clock.h"
#include "platform/ControlWindow.h"
#include "platform/MainQueue.h"
#include "platform/MenuModel.h"
#include "platform/StatusItem.h"

#include <functional>
#include <memory>
#include <string>

namespace mirn {

// The status item in the tray: its icon, the current lyric line as the item's label (the part
// the menu-bar slot shows, at the slot's pacing), and the menu the helper builds for it; and, for
// desktops without a tray, the control window with the same menu. Until an item is attached (and
// on a desktop without a tray) it keeps the menu and the line. Main thread only.
class StatusMenu {
public:
    using ControlWindowFactory = std::function<std::unique_ptr<ControlWindow>()>;

    StatusMenu(MainQueue& mainQueue, Clock& clock);
    StatusMenu(const StatusMenu&) = delete;
    StatusMenu& operator=(const StatusMenu&) = delete;

    // Shows the icon on `item`; `menuWillOpen` runs each time its menu is about to open,
    // `hostChanged` each time a tray host may have come or gone.
    void attach(std::unique_ptr<StatusItem> item, std::function<void()> menuWillOpen,
                std::function<void()> hostChanged = {});
    void remove();
    bool attached() const { return m_item != nullptr; }
    // Whether a tray shows the item (false without an item).
    bool hostAvailable() const { return m_item && m_item->hostAvailable(); }

    void setMenu(MenuModel menu);
    const MenuModel& menu() const { return m_menu; }
    void openMenu();

    // Opens the control window (made on first use) with the current menu.
    void setControlWindowFactory(ControlWindowFactory factory) {
        m_makeControls = std::move(factory);
    }
    void openControls();
    bool controlsOpen() const { return m_controls && m_controls->visible(); }

    // The current lyric line (empty when there is none), shown beside the icon when `inSlot` is
    // set.
    void showLine(std::string line, bool inSlot);
    const std::string& line() const { return m_line; }
    // What the item's label shows now (empty while the slot is off).
    const std::string& label() const { return m_label; }
    // Stops the slot's scrolling for good (the application ends).
    void stopAnimation() { m_view.stopAnimation(); }

    static constexpr const char* iconName = "hifispeaker";
    // The speaker beside the line: a symbolic icon the desktop's theme draws in the panel's
    // colours.
    static constexpr const char* lyricIconName = "audio-speakers-symbolic";
    static constexpr const char* itemDescription = "Brackel音频 Helper";

private:
    void viewChanged();
    void pushLabel();
    void showPlainIcon();

    MainQueue& m_mainQueue;
    Clock& m_clock;
    MenuLyricView m_view;
    std::unique_ptr<StatusItem> m_item;
    ControlWindowFactory m_makeControls;
    std::unique_ptr<ControlWindow> m_controls;
    MenuModel m_menu;
    std::string m_line;
    std::string m_label;
    // The label is read again at most every quarter second.
    bool m_slotShown = false;
    bool m_labelPending = false;
    Uptime m_lastLabel{};
    // Delayed labels hold this weakly: they do nothing once the menu is gone.
    std::shared_ptr<StatusMenu*> m_self;
};

} // namespace mirn
