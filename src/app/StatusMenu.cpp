#include "app/StatusMenu.h"

#include "platform/MainThread.h"

namespace mirn {

namespace {
constexpr auto labelInterval = std::chrono::milliseconds(250);
// As wide as the slot's 101-point text area holds: seven ideographs at 13 points.
const char* const labelGuide = "歌歌歌歌歌歌歌";
} // namespace

StatusMenu::StatusMenu(MainQueue& mainQueue, Clock& clock)
    : m_mainQueue(mainQueue), m_clock(clock), m_view(mainQueue, clock, [this] { viewChanged(); }),
      m_self(std::make_shared<StatusMenu*>(this)) {}

void StatusMenu::attach(std::unique_ptr<StatusItem> item, std::function<void()> menuWillOpen,
                        std::function<void()> hostChanged) {
    MIRN_ASSERT_MAIN_THREAD();
    m_item = std::move(item);
    m_item->showIcon(iconName, itemDescription);
    m_item->setMenuWillOpen(std::move(menuWillOpen));
    m_item->setHostChanged(std::move(hostChanged));
}

void StatusMenu::remove() {
    m_item.reset();
}

void StatusMenu::setMenu(MenuModel menu) {
    MIRN_ASSERT_MAIN_THREAD();
    m_menu = std::move(menu);
    if (m_item)
        m_item->setMenu(m_menu);
    if (m_controls)
        m_controls->setMenu(m_menu);
}

void StatusMenu::openMenu() {
    if (m_item)
        m_item->openMenu();
}

void StatusMenu::openControls() {
    MIRN_ASSERT_MAIN_THREAD();
    if (!m_controls && m_makeControls)
        m_controls = m_makeControls();
    if (m_controls)
        m_controls->present(m_menu);
}

void StatusMenu::showLine(std::string line, bool inSlot) {
    MIRN_ASSERT_MAIN_THREAD();
    bool changed = line != m_line;
    m_line = std::move(line);
    if (inSlot && !m_line.empty()) {
        bool wasShown = m_slotShown;
        m_slotShown = true;
        if ((changed || !wasShown) && m_item)
            m_item->showIcon(lyricIconName, std::string(itemDescription) + "，" + m_line);
        m_view.update(m_line);
        if (!wasShown)
            viewChanged();
        return;
    }
    m_view.stopAnimation();
    if (m_slotShown) {
        m_slotShown = false;
        showPlainIcon();
    }
}

void StatusMenu::showPlainIcon() {
    m_label.clear();
    if (!m_item)
        return;
    m_item->showLabel("", "");
    m_item->showIcon(iconName, itemDescription);
}

// The slot's picture may have changed: the part of the line it shows is read again no more often
// than the host takes a label (the slot redraws 30 times a second while a line scrolls), and
// handed to the tray when it changed.
void StatusMenu::viewChanged() {
    if (!m_slotShown || !m_item || m_labelPending)
        return;
    auto wait = labelInterval - std::chrono::duration_cast<std::chrono::milliseconds>(
                                    m_clock.uptime() - m_lastLabel);
    if (wait <= std::chrono::milliseconds(0)) {
        pushLabel();
        return;
    }
    m_labelPending = true;
    m_mainQueue.postAfter(wait, [weak = std::weak_ptr<StatusMenu*>(m_self)] {
        if (auto self = weak.lock()) {
            (**self).m_labelPending = false;
            (**self).pushLabel();
        }
    });
}

void StatusMenu::pushLabel() {
    if (!m_slotShown || !m_item)
        return;
    m_lastLabel = m_clock.uptime();
    auto text = m_view.visibleText();
    if (text == m_label)
        return;
    m_label = std::move(text);
    m_item->showLabel(m_label, labelGuide);
}

} // namespace mirn
