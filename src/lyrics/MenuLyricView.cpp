/*
 * Draws the status item's lyric slot and drives its scrolling. update measures a new line and
 * keeps a repeating 33 ms ticker only while the text overflows the text area; each tick just asks
 * for a redraw. draw, visibleText and renderPng each work out the scroll offset afresh from the
 * clock's uptime minus m_started, so the ticker holds no position of its own. While the ticker is
 * stopped the line is shown at offset 0 until update runs again.
 */
#include "lyrics/MenuLyricView.h"

#include "lyrics/OffscreenImage.h"
#include "lyrics/TextPainter.h"
#include "platform/MainThread.h"

#include <cairo.h>
#include <cmath>

namespace mirn {

namespace {
constexpr double textX = 24;
constexpr double iconSize = 16;
constexpr double rest = 1.5;
constexpr double speed = 28;
constexpr auto tick = Milliseconds(33);
constexpr Color label{0.93, 0.93, 0.93, 1};

// For the fixed width of 129 this gives the 101-point text area; it is never negative for narrow
// widths.
double textAreaWidth(double width) {
    return std::max(width - 28, 0.0);
}

// A speaker with two sound waves, in a 16-point square.
void drawSpeaker(cairo_t* cr, double x, double y) {
    cairo_save(cr);
    cairo_set_source_rgba(cr, label.red, label.green, label.blue, label.alpha);
    cairo_move_to(cr, x + 1, y + 6);
    cairo_line_to(cr, x + 4, y + 6);
    cairo_line_to(cr, x + 8, y + 2);
    cairo_line_to(cr, x + 8, y + 14);
    cairo_line_to(cr, x + 4, y + 10);
    cairo_line_to(cr, x + 1, y + 10);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_set_line_width(cr, 1.3);
    cairo_arc(cr, x + 8, y + 8, 3.5, -M_PI / 3, M_PI / 3);
    cairo_stroke(cr);
    cairo_arc(cr, x + 8, y + 8, 6.5, -M_PI / 3, M_PI / 3);
    cairo_stroke(cr);
    cairo_restore(cr);
}
} // namespace

MenuLyricView::MenuLyricView(MainQueue& mainQueue, Clock& clock, std::function<void()> redraw)
    : m_mainQueue(mainQueue), m_clock(clock), m_redraw(std::move(redraw)) {}

MenuLyricView::~MenuLyricView() {
    stopAnimation();
}

// The helper sends the current line on every tick; only a new line is measured and redrawn (the
// ticker redraws a scrolling one, and is started again after stopAnimation).
double MenuLyricView::update(const std::string& text) {
    MIRN_ASSERT_MAIN_THREAD();
    // Uses the width measured for the previous text. With the same line and a ticker state that
    // already matches, nothing is measured or redrawn, so the per-tick calls cost almost nothing.
    bool overflows = m_textWidth > textAreaWidth(fixedWidth);
    if (text == m_text && overflows == animating())
        return fixedWidth;
    if (text != m_text) {
        m_text = text;
        // m_started is reset only for a new line. Re-measuring the same line after stopAnimation
        // resumes scrolling at the phase the clock gives, not from the start.
        m_started = now();
    }
    auto size = textpainter::measure(m_text, fontSize, false);
    m_textWidth = size.width;
    m_textHeight = size.height;
    if (m_textWidth > textAreaWidth(fixedWidth)) {
        if (!m_ticker)
            m_ticker = m_mainQueue.startTimer(tick, true, [this] { markForRedraw(); });
    } else {
        // A line that fits needs no ticker; dropping it also makes draw use offset 0.
        m_ticker.reset();
    }
    markForRedraw();
    return fixedWidth;
}

void MenuLyricView::stopAnimation() {
    MIRN_ASSERT_MAIN_THREAD();
    m_ticker.reset();
}

double MenuLyricView::scrollOffset(double textWidth, double areaWidth, double elapsed) {
    if (textWidth <= areaWidth)
        return 0;
    double overflow = textWidth - areaWidth;
    // Example: text 157 and area 101 give overflow 56 and a 5 s cycle. Offset is 0 until 1.5 s, 28
    // at 2.5 s, and 56 from 3.5 s until the cycle wraps at 5 s. A negative elapsed counts as 0.
    double cycle = overflow / speed + 2 * rest;
    double t = std::fmod(std::max(elapsed, 0.0), cycle);
    return t < rest ? 0 : std::min((t - rest) * speed, overflow);
}

std::string MenuLyricView::visibleText() const {
    double area = textAreaWidth(fixedWidth);
    if (m_textWidth <= area)
        return m_text;
    // Same offset as draw, so the label text matches the picture at this moment.
    double offset = m_ticker ? scrollOffset(m_textWidth, area, now() - m_started) : 0;
    return textpainter::visiblePart(m_text, fontSize, false, offset, area);
}

void MenuLyricView::draw(cairo_t* cr, double width, double height) const {
    // The icon is centred vertically; the clip that follows keeps scrolled text out of the icon's
    // 24 points.
    drawSpeaker(cr, 0, (height - iconSize) / 2);
    double area = textAreaWidth(width);
    cairo_save(cr);
    cairo_rectangle(cr, textX, 0, area, height);
    cairo_clip(cr);
    double offset = m_ticker ? scrollOffset(m_textWidth, area, now() - m_started) : 0;
    // The text is centred vertically using the height measured in update.
    textpainter::fill(cr, m_text, fontSize, false, textX - offset, (height - m_textHeight) / 2,
                      label);
    cairo_restore(cr);
}

std::optional<std::vector<std::uint8_t>> MenuLyricView::renderPng(double scale) const {
    // Always renders at the fixed slot size, whatever width a host might use.
    return mirn::renderPng(fixedWidth, height, scale,
                           [this](cairo_t* cr) { draw(cr, fixedWidth, height); });
}

} // namespace mirn
