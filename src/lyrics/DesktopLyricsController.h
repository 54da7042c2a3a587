#pragma once

#include "lyrics/DesktopLyricFrame.h"
#include "lyrics/DesktopLyricsView.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/LyricPanel.h"
#include "platform/MainQueue.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mirn {

// How many rows the panel shows: one, two or three lines of the original, or the current line
// over its translation. The values are the ones the menus carry.
enum class LyricLineMode : int { one = 1, two = 2, three = 3, bilingual = 4 };

// Owns the floating lyrics panel and its view: reads the panel preferences, places the panel and
// keeps it inside the visible screen area, and refreshes it 30 times a second while there are
// lyrics to show. Main thread only.
class DesktopLyricsController {
public:
    using PanelFactory = std::function<std::unique_ptr<LyricPanel>(LyricPanelContent&)>;
    struct Environment {
        Defaults& defaults;
        MainQueue& mainQueue;
        Clock& clock;
        PanelFactory makePanel;
    };

    DesktopLyricsController(Environment environment, std::function<DesktopLyricFrame()> readFrame,
                            std::function<bool()> readPaused = {},
                            std::function<void(const std::string&)> transport = {});
    ~DesktopLyricsController();

    static constexpr double minimumFontSize = 22;
    static constexpr double maximumFontSize = 42;
    // The line modes in menu order, with their titles.
    static const std::array<std::pair<const char*, LyricLineMode>, 4> lineModes;

    bool enabled() const;
    int lines() const;
    LyricLineMode lineMode() const;
    // The panel's lowest height for its number of lines.
    double minimumHeight() const { return lines() * 24.0 + 50; }
    double fontSize() const;
    bool translation() const;
    bool locked() const;
    bool paused() const { return m_readPaused ? m_readPaused() : false; }

    void setLines(int n);
    void selectLineMode(LyricLineMode mode);
    // Stores the preferred font size, held between the smallest and largest size.
    void setFontSize(double size);
    void refresh();
    void stop();
    void resetPosition(bool save);
    void constrain();
    void saveBounds();
    Rect workingArea(const Rect& frame) const;
    // PNG data of the panel content drawn offscreen; nothing when it cannot be made.
    std::optional<std::vector<std::uint8_t>>
    previewImage(const DesktopLyricFrame& frame, double width, double height, bool hovered);

    // For the view and the status menu.
    void transport(const std::string& action) {
        if (m_transport)
            m_transport(action);
    }
    void setEnabled(bool enabled) { m_defaults.set("floatingLyricsEnabled", enabled); }
    void setLocked(bool locked);
    void setTranslation(bool on) { m_defaults.set("floatingLyricsTranslation", on); }
    Rect panelFrame() const { return m_panel->frame(); }
    void setPanelFrame(const Rect& frame);
    void redrawPanel() { m_panel->redraw(); }
    bool ticking() const { return m_ticker != nullptr; }
    LyricPanel& panel() { return *m_panel; }
    DesktopLyricsView& view() { return m_view; }

private:
    double now() const { return uptimeInSeconds(m_clock.uptime()); }

    Defaults& m_defaults;
    MainQueue& m_mainQueue;
    Clock& m_clock;
    std::function<DesktopLyricFrame()> m_readFrame;
    std::function<bool()> m_readPaused;
    std::function<void(const std::string&)> m_transport;
    DesktopLyricsView m_view{this};
    std::unique_ptr<LyricPanel> m_panel;
    std::unique_ptr<Timer> m_ticker;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// A panel that is never put on screen: it keeps its frame and visibility, and offers one
// 1440 by 900 screen. Used where no window may be shown.
class OffscreenLyricPanel final : public LyricPanel {
public:
    Rect frame() const override { return m_frame; }
    void setFrame(const Rect& frame) override { m_frame = frame; }
    bool visible() const override { return m_visible; }
    void orderFront() override { m_visible = true; }
    void orderOut() override { m_visible = false; }
    void setIgnoresMouse(bool ignores) override { m_ignoresMouse = ignores; }
    void redraw() override { ++m_redraws; }
    std::vector<Screen> screens() const override { return m_screens; }
    bool keptAbove() const override { return m_keptAbove; }

    bool ignoresMouse() const { return m_ignoresMouse; }
    int redraws() const { return m_redraws; }
    void setScreens(std::vector<Screen> screens) { m_screens = std::move(screens); }
    void setKeptAbove(bool kept) { m_keptAbove = kept; }

private:
    Rect m_frame{0, 0, 760, 140};
    bool m_visible = false;
    bool m_ignoresMouse = false;
    int m_redraws = 0;
    bool m_keptAbove = true;
    std::vector<Screen> m_screens{{{0, 0, 1440, 900}, {0, 0, 1440, 900}}};
};

} // namespace mirn
