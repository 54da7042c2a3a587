#pragma once

#include "platform/Clock.h"
#include "platform/MainQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;

namespace mirn {

// The status item's lyric slot: a speaker icon and the current line in a fixed width, a line
// too long for its 101-point text area scrolling slowly (1.5 s rest, 28 points per second, 1.5 s
// rest). Main thread only.
class MenuLyricView {
public:
    static constexpr double fixedWidth = 129;
    static constexpr double height = 22;
    static constexpr double fontSize = 13;

    // `redraw` is called whenever the slot's picture may have changed.
    MenuLyricView(MainQueue& mainQueue, Clock& clock, std::function<void()> redraw = {});
    ~MenuLyricView();

    // Answers the width for the status item: always 129.
    double update(const std::string& text);
    void stopAnimation();
    bool animating() const { return m_ticker != nullptr; }
    const std::string& text() const { return m_text; }

    // The whole characters of the line the slot's text area shows now (at the line's scrolling
    // offset): what a tray host draws as the item's label in place of the slot's picture.
    std::string visibleText() const;

    void draw(cairo_t* cr, double width, double height) const;
    // The slot drawn into a PNG of `scale` times its size in points.
    std::optional<std::vector<std::uint8_t>> renderPng(double scale = 1) const;

    // How far a line of `textWidth` is pushed left `elapsed` seconds into its scrolling cycle.
    static double scrollOffset(double textWidth, double areaWidth, double elapsed);

private:
    double now() const { return uptimeInSeconds(m_clock.uptime()); }
    void markForRedraw() const {
        if (m_redraw)
            m_redraw();
    }

    MainQueue& m_mainQueue;
    Clock& m_clock;
    std::function<void()> m_redraw;
    std::string m_text;
    double m_textWidth = 0;
    double m_textHeight = 0;
    double m_started = 0;
    std::unique_ptr<Timer> m_ticker;
};

} // namespace mirn
