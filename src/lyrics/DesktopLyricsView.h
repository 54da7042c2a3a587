#pragma once

#include "lyrics/DesktopLyricFrame.h"
#include "lyrics/TextPainter.h"
#include "platform/LyricPanel.h"
#include "platform/MenuModel.h"

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace mirn {

class DesktopLyricsController;

// The floating panel's content: a translucent plate with up to three lyric rows (the current one
// karaoke style), a toolbar while hovered, dragging and resizing. Coordinates are view points
// with y growing downwards. Main thread only.
class DesktopLyricsView final : public LyricPanelContent {
public:
    static constexpr Color ink{0.97, 0.95, 0.87, 1};
    static constexpr Color gold{1.0, 0.84, 0.5, 1};

    explicit DesktopLyricsView(DesktopLyricsController* controller) : m_controller(controller) {}

    // Takes a new frame at uptime `now`; answers whether a redraw was requested.
    bool update(const DesktopLyricFrame& frame, double now);
    void draw(cairo_t* cr, double now) override;
    int edges(double x, double y) const override;

    void setSize(double width, double height) {
        m_width = width;
        m_height = height;
    }
    double width() const { return m_width; }
    double height() const { return m_height; }
    void setHovered(bool hovered) { m_hovered = hovered; }
    bool hovered() const { return m_hovered; }

    // Pointer events. Points are in view coordinates, `screenX`/`screenY` in desktop coordinates.
    void mouseDown(double x, double y, double screenX, double screenY) override;
    void mouseDragged(double screenX, double screenY) override;
    void mouseUp(bool pointerInside) override;
    void mouseEntered() override;
    void mouseExited() override;
    bool dragging() const override { return m_dragStart.has_value(); }
    // The context menu; empty without a controller or while locked.
    MenuModel contextMenu() override;

    void lock();
    void hide();
    // Whether a tray shows the status menu, where the panel is unlocked and shown again; without
    // one the menu names the way that exists: opening the application again (its control window).
    void setMenuBarShown(bool shown) { m_menuBarShown = shown; }

private:
    struct Settings {
        int lines = 2;
        bool bilingual = false;
        bool paused = false;
        bool locked = false;
        double fontSize = 30;
    };
    Settings settings() const;
    std::array<std::string, 3> texts(const Settings& settings) const;
    double measured(const std::string& text, double size);
    double slideOffset(double width, double areaWidth, double elapsed) const;
    void drawPlate(cairo_t* cr) const;
    void drawToolbar(cairo_t* cr, bool paused) const;
    void drawLine(cairo_t* cr, const std::string& text, const Rect& area, double size,
                  double progress, bool preview, double elapsed, bool centered);
    void requestRedraw();
    // The outlined text drawn once into images (ink and gold) and reused while it shows.
    struct TextImage;
    std::shared_ptr<TextImage> textImage(cairo_t* cr, const std::string& text, double size,
                                         bool preview);

    DesktopLyricsController* m_controller;
    double m_width = 760;
    double m_height = 140;
    bool m_hovered = false;
    bool m_menuBarShown = true;
    DesktopLyricFrame m_frameValue;
    std::array<std::string, 3> m_previews;
    std::array<double, 3> m_previewSince{};
    std::optional<std::pair<double, double>> m_dragStart;
    Rect m_startFrame;
    int m_resizeEdges = 0;
    std::string m_lastPaint;
    double m_cachedFontSize = 0;
    std::map<std::string, double> m_measurements;
    std::map<std::string, std::shared_ptr<TextImage>> m_textImages;
};

} // namespace mirn
