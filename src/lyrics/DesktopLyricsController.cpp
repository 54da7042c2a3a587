/*
 * Drives the floating lyrics panel from the stored preferences. The constructor builds the panel,
 * or an offscreen one when there is no factory, and sizes it from the saved width and height. It
 * places the panel by default, then moves it to the saved position if that is finite, and keeps it
 * on screen. refresh pulls a frame from the reader, shows the panel and starts a repeating 33 ms
 * timer that calls refresh again; an empty frame or a disabled panel stops the timer and hides the
 * panel.
 */
#include "lyrics/DesktopLyricsController.h"

#include "lyrics/OffscreenImage.h"
#include "platform/MainThread.h"

#include <cmath>

namespace mirn {

namespace {
constexpr auto refreshInterval = Milliseconds(33);
const Rect fallbackArea{0, 0, 1440, 900};
} // namespace

const std::array<std::pair<const char*, LyricLineMode>, 4> DesktopLyricsController::lineModes{{
    {"单行", LyricLineMode::one},
    {"多行 · 2 句", LyricLineMode::two},
    {"多行 · 3 句", LyricLineMode::three},
    {"原文＋翻译", LyricLineMode::bilingual},
}};

DesktopLyricsController::DesktopLyricsController(Environment environment,
                                                 std::function<DesktopLyricFrame()> readFrame,
                                                 std::function<bool()> readPaused,
                                                 std::function<void(const std::string&)> transport)
    : m_defaults(environment.defaults), m_mainQueue(environment.mainQueue),
      m_clock(environment.clock), m_readFrame(std::move(readFrame)),
      m_readPaused(std::move(readPaused)), m_transport(std::move(transport)) {
    m_panel = environment.makePanel ? environment.makePanel(m_view)
                                    : std::make_unique<OffscreenLyricPanel>();
    m_panel->setIgnoresMouse(locked());
    double width =
        std::clamp(m_defaults.number("floatingLyricsWidth").value_or(760), 320.0, 1600.0);
    // Height is capped at 600 but never falls below the minimum for the stored line count; with 3
    // lines that floor is 3 × 24 + 50 = 122.
    double height = std::max(
        std::min(m_defaults.number("floatingLyricsHeight").value_or(140), 600.0), minimumHeight());
    setPanelFrame({m_panel->frame().x, m_panel->frame().y, width, height});
    // The default placement is applied first without saving, so a missing or non-finite saved
    // position leaves the panel there.
    resetPosition(false);
    auto x = m_defaults.number("floatingLyricsX");
    auto y = m_defaults.number("floatingLyricsY");
    if (x && y && std::isfinite(*x) && std::isfinite(*y))
        setPanelFrame({*x, *y, width, height});
    constrain();
}

DesktopLyricsController::~DesktopLyricsController() {
    *m_alive = false;
    m_ticker.reset();
}

bool DesktopLyricsController::enabled() const {
    return m_defaults.boolean("floatingLyricsEnabled").value_or(true);
}

int DesktopLyricsController::lines() const {
    return static_cast<int>(
        std::clamp<std::int64_t>(m_defaults.integer("floatingLyricsLines").value_or(2), 1, 3));
}

double DesktopLyricsController::fontSize() const {
    return std::clamp(m_defaults.number("floatingLyricsFontSize").value_or(30), minimumFontSize,
                      maximumFontSize);
}

void DesktopLyricsController::setFontSize(double size) {
    MIRN_ASSERT_MAIN_THREAD();
    m_defaults.set("floatingLyricsFontSize", std::clamp(size, minimumFontSize, maximumFontSize));
    refresh();
}

LyricLineMode DesktopLyricsController::lineMode() const {
    // Bilingual mode is stored as the translation flag, not as a line count; the enum values 1 to
    // 3 equal the line counts.
    return translation() ? LyricLineMode::bilingual : static_cast<LyricLineMode>(lines());
}

// Bilingual rows are two rows: the line and its translation.
void DesktopLyricsController::selectLineMode(LyricLineMode mode) {
    MIRN_ASSERT_MAIN_THREAD();
    // setLines clears the translation flag and refreshes, so picking a line mode leaves bilingual
    // mode; bilingual therefore sets two lines first, because a later setLines would turn
    // translation off again.
    if (mode != LyricLineMode::bilingual)
        return setLines(static_cast<int>(mode));
    setLines(2);
    setTranslation(true);
    refresh();
}

bool DesktopLyricsController::translation() const {
    return m_defaults.boolean("floatingLyricsTranslation").value_or(false);
}

bool DesktopLyricsController::locked() const {
    return m_defaults.boolean("floatingLyricsLocked").value_or(false);
}

void DesktopLyricsController::setLocked(bool locked) {
    m_defaults.set("floatingLyricsLocked", locked);
    m_panel->setIgnoresMouse(locked);
}

void DesktopLyricsController::setPanelFrame(const Rect& frame) {
    m_panel->setFrame(frame);
    m_view.setSize(frame.width, frame.height);
}

void DesktopLyricsController::setLines(int n) {
    MIRN_ASSERT_MAIN_THREAD();
    setTranslation(false);
    m_defaults.set("floatingLyricsLines", static_cast<std::int64_t>(std::clamp(n, 1, 3)));
    // More lines can raise the minimum height, so the panel is made tall enough before it is kept
    // on screen and saved.
    Rect frame = m_panel->frame();
    if (frame.height < minimumHeight()) {
        frame.height = minimumHeight();
        setPanelFrame(frame);
    }
    constrain();
    saveBounds();
    refresh();
}

void DesktopLyricsController::refresh() {
    MIRN_ASSERT_MAIN_THREAD();
    auto frame = m_readFrame ? m_readFrame() : DesktopLyricFrame{};
    // An empty frame (all three texts empty) or a disabled panel hides the panel and stops the
    // timer, so the repeating refresh ends when the lyrics do.
    if (!enabled() || (frame.current.empty() && frame.next.empty() && frame.following.empty())) {
        stop();
        return;
    }
    m_view.update(frame, now());
    m_panel->setIgnoresMouse(locked());
    if (!m_panel->visible()) {
        constrain();
        m_panel->orderFront();
    }
    if (!m_ticker)
        m_ticker = m_mainQueue.startTimer(refreshInterval, true, [this, alive = m_alive] {
            if (*alive)
                refresh();
        });
}

void DesktopLyricsController::stop() {
    MIRN_ASSERT_MAIN_THREAD();
    m_ticker.reset();
    m_panel->orderOut();
}

void DesktopLyricsController::resetPosition(bool save) {
    MIRN_ASSERT_MAIN_THREAD();
    auto screens = m_panel->screens();
    Rect area = screens.empty() ? fallbackArea : screens.front().visibleFrame;
    Rect frame = m_panel->frame();
    frame.x = area.x + (area.width - frame.width) / 2;
    frame.y = area.maxY() - 24 - frame.height;
    setPanelFrame(frame);
    constrain();
    if (save)
        saveBounds();
}

void DesktopLyricsController::constrain() {
    Rect frame = m_panel->frame();
    // The working area is the visible frame of the screen the panel overlaps most. The frame is
    // first shrunk to fit, then moved fully inside; for example, x = 1500 with width 760 in a
    // 1440-wide area gives x = 680.
    Rect area = workingArea(frame);
    frame.width = std::min(frame.width, area.width);
    frame.height = std::min(frame.height, area.height);
    frame.x = std::max(std::min(frame.x, area.maxX() - frame.width), area.x);
    frame.y = std::max(std::min(frame.y, area.maxY() - frame.height), area.y);
    setPanelFrame(frame);
    m_panel->redraw();
}

Rect DesktopLyricsController::workingArea(const Rect& frame) const {
    auto screens = m_panel->screens();
    if (screens.empty())
        return fallbackArea;
    const Screen* best = &screens.front();
    // Starting at -1 lets a panel that overlaps no screen still pick the first screen, since its
    // zero overlap beats -1; ties keep the earlier screen.
    double bestArea = -1;
    for (const auto& screen : screens) {
        double area = screen.frame.intersectionArea(frame);
        if (area > bestArea) {
            best = &screen;
            bestArea = area;
        }
    }
    return best->visibleFrame;
}

void DesktopLyricsController::saveBounds() {
    Rect frame = m_panel->frame();
    m_defaults.set("floatingLyricsX", frame.x);
    m_defaults.set("floatingLyricsY", frame.y);
    m_defaults.set("floatingLyricsWidth", frame.width);
    m_defaults.set("floatingLyricsHeight", frame.height);
}

std::optional<std::vector<std::uint8_t>>
DesktopLyricsController::previewImage(const DesktopLyricFrame& frame, double width, double height,
                                      bool hovered) {
    // The preview resizes the real panel and view to the requested size and leaves them at that
    // size, sets hover, and renders at scale 1.
    Rect panelFrame = m_panel->frame();
    panelFrame.width = width;
    panelFrame.height = height;
    setPanelFrame(panelFrame);
    m_view.setHovered(hovered);
    m_view.update(frame, now());
    return renderPng(width, height, 1, [this](cairo_t* cr) { m_view.draw(cr, now()); });
}

} // namespace mirn
