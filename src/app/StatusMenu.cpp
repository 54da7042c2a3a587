#include "app/StatusMenu.h"

#include "platform/MainThread.h"

namespace mirn {

namespace {
const char* const iconName = "hifispeaker";
const char* const itemDescription = "Brackel音频 Helper";
constexpr auto imageInterval = std::chrono::milliseconds(250);
} // namespace

StatusMenu::StatusMenu(MainQueue& mainQueue, Clock& clock)
    : m_mainQueue(mainQueue), m_clock(clock), m_view(mainQueue, clock, [this] { viewChanged(); }),
      m_self(std::make_shared<StatusMenu*>(this)) {}

void StatusMenu::attach(std::unique_ptr<StatusItem> item, std::function<void()> menuWillOpen) {
    MIRN_ASSERT_MAIN_THREAD();
    m_item = std::move(item);
    m_item->showIcon(iconName, itemDescription);
    m_item->setMenuWillOpen(std::move(menuWillOpen));
}

void StatusMenu::remove() {
    m_item.reset();
}

void StatusMenu::setMenu(MenuModel menu) {
    MIRN_ASSERT_MAIN_THREAD();
    m_menu = std::move(menu);
    if (m_item)
        m_item->setMenu(m_menu);
}

void StatusMenu::openMenu() {
    if (m_item)
        m_item->openMenu();
}

void StatusMenu::showLine(std::string line, bool inSlot) {
    MIRN_ASSERT_MAIN_THREAD();
    m_line = std::move(line);
    if (inSlot && !m_line.empty()) {
        bool wasShown = m_slotShown;
        m_slotShown = true;
        m_view.update(m_line);
        if (!wasShown)
            viewChanged();
        return;
    }
    m_view.stopAnimation();
    if (m_slotShown) {
        m_slotShown = false;
        if (m_item)
            m_item->showIcon(iconName, itemDescription);
    }
}

// The slot's picture changed: hand it to the tray, no more often than the shell can take.
void StatusMenu::viewChanged() {
    if (!m_slotShown || !m_item || m_imagePending)
        return;
    auto wait = imageInterval - std::chrono::duration_cast<std::chrono::milliseconds>(
                                    m_clock.uptime() - m_lastImage);
    if (wait <= std::chrono::milliseconds(0)) {
        pushImage();
        return;
    }
    m_imagePending = true;
    m_mainQueue.postAfter(wait, [weak = std::weak_ptr<StatusMenu*>(m_self)] {
        if (auto self = weak.lock()) {
            (**self).m_imagePending = false;
            (**self).pushImage();
        }
    });
}

void StatusMenu::pushImage() {
    if (!m_slotShown || !m_item)
        return;
    m_lastImage = m_clock.uptime();
    if (auto png = m_view.renderPng(2))
        m_item->showImage(*png, std::string(itemDescription) + "，" + m_line);
}

} // namespace mirn
