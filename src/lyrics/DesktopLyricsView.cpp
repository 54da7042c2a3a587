/*
 * Draws the floating lyrics panel with cairo and handles its mouse input, reading each display
 * setting from the controller when it is used. update stores the frame and restarts the slide
 * timer of each row whose text changed. It builds a key from everything that affects the picture
 * and asks the controller for a redraw only when that key changes. draw clears the surface and
 * paints the plate, the toolbar while hovered and unlocked, and each row from cached text images.
 * Presses on the toolbar buttons call transport, lock or hide; other presses start a move or an
 * edge resize, which mouseUp keeps on screen and saves.
 */
#include "lyrics/DesktopLyricsView.h"

#include "lyrics/DesktopLyricLayout.h"
#include "lyrics/DesktopLyricsController.h"
#include "platform/glib/GlibPtr.h"

#include <cairo.h>
#include <cmath>

namespace mirn {

namespace {
constexpr double rowInset = 16;
// A previewed row wider than its area rests for 1.5 s, then slides left at 24 points a second
// until its end is in view.
constexpr double previewRest = 1.5;
constexpr double previewSpeed = 24;
// A sung line is scrolled so that its progress point stays 60% of the way across the row.
constexpr double followPoint = 0.6;
// The width cache is meant for about a dozen texts at one font size and is emptied all at once
// when it grows past that.
constexpr std::size_t measurementLimit = 12;
constexpr double buttonWidth = 30, buttonHeight = 27, buttonY = 3;
constexpr Color plateFill{0.12, 0.18, 0.16, 0.41};
constexpr Color outline{0.09, 0.09, 0.09, 0.92};

void setColor(cairo_t* cr, const Color& color, double alpha = -1) {
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, alpha < 0 ? color.alpha : alpha);
}

void roundedRectangle(cairo_t* cr, double x, double y, double width, double height, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + width - r, y + height - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + height - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// Hit test for a toolbar button given its left and top edges, using the fixed 30 by 27 size.
bool inside(double x, double y, double left, double top) {
    return x >= left && x < left + buttonWidth && y >= top && y < top + buttonHeight;
}
} // namespace

DesktopLyricsView::Settings DesktopLyricsView::settings() const {
    Settings settings;
    if (!m_controller)
        return settings;
    settings.lines = m_controller->lines();
    settings.bilingual = m_controller->translation();
    settings.paused = m_controller->paused();
    settings.locked = m_controller->locked();
    settings.fontSize = m_controller->fontSize();
    return settings;
}

std::array<std::string, 3> DesktopLyricsView::texts(const Settings& settings) const {
    return m_frameValue.displayTexts(settings.lines, settings.bilingual);
}

double DesktopLyricsView::measured(const std::string& text, double size) {
    if (size != m_cachedFontSize) {
        m_cachedFontSize = size;
        m_measurements.clear();
    }
    if (auto it = m_measurements.find(text); it != m_measurements.end())
        return it->second;
    double width = textpainter::measure(text, size, true).width;
    // Once more than 12 widths are held the cache is cleared before adding, so it never holds more
    // than 13.
    if (m_measurements.size() > measurementLimit)
        m_measurements.clear();
    m_measurements[text] = width;
    return width;
}

double DesktopLyricsView::slideOffset(double width, double areaWidth, double elapsed) const {
    double overflow = std::max(width - areaWidth, 0.0);
    // Example: a 500-point line in a 400-point area, 3 s after it appeared, slides (3 - 1.5) × 24
    // = 36 points, and stops at the 100-point overflow.
    return elapsed < previewRest ? 0 : std::min((elapsed - previewRest) * previewSpeed, overflow);
}

bool DesktopLyricsView::update(const DesktopLyricFrame& frame, double now) {
    m_frameValue = frame;
    auto current = settings();
    auto rows = texts(current);
    // Each row keeps the time its text last changed, so a new text restarts its slide from rest.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i] != m_previews[i]) {
            m_previews[i] = rows[i];
            m_previewSince[i] = now;
        }
    auto layout = DesktopLyricLayout::compute(m_height, current.fontSize, current.lines);
    std::string key;
    for (const auto& text : rows)
        key += text + '\x1f';
    key += std::to_string(static_cast<long long>(std::floor(frame.progress * 1000))) + '|' +
           std::to_string(m_width) + 'x' + std::to_string(m_height) + '|' +
           std::to_string(m_hovered) + std::to_string(current.paused) +
           std::to_string(current.locked) + std::to_string(current.lines) +
           std::to_string(current.bilingual) + '|' + std::to_string(current.fontSize);
    // Sliding rows add their offset to the key in half-point steps, so a row that is moving
    // changes the key while a resting or fully slid row does not; nothing slides while paused.
    if (!current.paused) {
        double areaWidth = std::max(m_width - 2 * rowInset, 1.0);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Only the first row, when it holds the current line, follows progress instead of
            // sliding.
            bool slides = !(i == 0 && !frame.current.empty());
            if (!slides || rows[i].empty())
                continue;
            double width = measured(rows[i], layout.fontSize);
            if (width > areaWidth)
                key += '|' + std::to_string(static_cast<long long>(std::floor(
                                 slideOffset(width, areaWidth, now - m_previewSince[i]) * 2)));
        }
    }
    if (key == m_lastPaint)
        return false;
    m_lastPaint = key;
    requestRedraw();
    return true;
}

void DesktopLyricsView::requestRedraw() {
    if (m_controller)
        m_controller->redrawPanel();
}

void DesktopLyricsView::draw(cairo_t* cr, double now) {
    cairo_save(cr);
    // The whole surface is cleared to transparent first, so only the plate, toolbar and text show.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
    if (!m_controller)
        return;
    auto current = settings();
    drawPlate(cr);
    if (m_hovered && !current.locked)
        drawToolbar(cr, current.paused);
    auto layout = DesktopLyricLayout::compute(m_height, current.fontSize, current.lines);
    auto rows = texts(current);
    for (int i = 0; i < current.lines; ++i) {
        Rect area{rowInset, layout.firstLineY + layout.lineStep * i,
                  std::max(m_width - 2 * rowInset, 1.0), layout.lineHeight};
        // A row is drawn as a preview (dimmer, right-aligned when it fits, sliding) unless it is
        // the first row holding the current line.
        bool preview = i != 0 || m_frameValue.current.empty();
        double progress = i == 0 ? m_frameValue.progress : 0;
        // Paused rows use zero elapsed time, so previews snap back to their resting place.
        double elapsed = current.paused ? 0 : now - m_previewSince[i];
        drawLine(cr, rows[i], area, layout.fontSize, progress, preview, elapsed, current.bilingual);
    }
}

void DesktopLyricsView::drawPlate(cairo_t* cr) const {
    roundedRectangle(cr, 2, 2, m_width - 4, m_height - 4, 6);
    setColor(cr, plateFill);
    cairo_fill_preserve(cr);
    setColor(cr, ink, 0.61);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

// Cached pre-rendered images of one text with a 6-point margin around it: ink holds the outlined
// fill, and gold holds the gold fill shown over the sung part. scale is the device scale the
// images were drawn for.
struct DesktopLyricsView::TextImage {
    static constexpr double margin = 6;
    using Surface = GOwned<cairo_surface_t, cairo_surface_destroy>;
    Surface ink;
    Surface gold;
    double scale = 1;
};

void DesktopLyricsView::drawLine(cairo_t* cr, const std::string& text, const Rect& area,
                                 double size, double progress, bool preview, double elapsed,
                                 bool centered) {
    if (text.empty())
        return;
    double width = measured(text, size);
    double overflow = std::max(width - area.width, 0.0);
    // Previews slide on their timer, while the current line keeps its progress point 60% across;
    // for example, width 800, area 400 and progress 0.5 give 400 - 240 = 160, within the 400
    // overflow.
    double offset = preview
                        ? slideOffset(width, area.width, elapsed)
                        : std::clamp(progress * width - area.width * followPoint, 0.0, overflow);
    double shift = 0;
    // Text that fits is centered in bilingual mode, right-aligned as a preview, and left-aligned
    // otherwise.
    if (overflow == 0)
        shift = centered ? (area.width - width) / 2 : preview ? area.width - width : 0;
    auto image = textImage(cr, text, size, preview);
    cairo_save(cr);
    // The clip reaches 4 points past each side of the row so that the outline stroke drawn around
    // the glyphs is not cut.
    cairo_rectangle(cr, area.x - 4, area.y - 4, area.width + 8, area.height + 8);
    cairo_clip(cr);
    // Whole device pixels keep the cached image sharp.
    double x = std::round((area.x + shift - offset) * image->scale) / image->scale, y = area.y;
    cairo_set_source_surface(cr, image->ink.get(), x - TextImage::margin, y - TextImage::margin);
    cairo_paint(cr);
    // The gold image is painted over the ink one only up to progress × width, inside the row clip,
    // which marks the sung part.
    if (!preview && progress > 0) {
        cairo_rectangle(cr, x, area.y - 4, progress * width, area.height + 8);
        cairo_clip(cr);
        cairo_set_source_surface(cr, image->gold.get(), x - TextImage::margin,
                                 y - TextImage::margin);
        cairo_paint(cr);
    }
    cairo_restore(cr);
}

std::shared_ptr<DesktopLyricsView::TextImage>
DesktopLyricsView::textImage(cairo_t* cr, const std::string& text, double size, bool preview) {
    double scaleX = 1, scaleY = 1;
    cairo_surface_get_device_scale(cairo_get_target(cr), &scaleX, &scaleY);
    // Images are cached per text, size, preview flag and horizontal device scale; preview images
    // get no gold layer.
    std::string key =
        text + '\x1f' + std::to_string(size) + (preview ? "p" : "c") + std::to_string(scaleX);
    if (auto it = m_textImages.find(key); it != m_textImages.end())
        return it->second;
    // The image cache is cleared all at once when it holds 8 images.
    if (m_textImages.size() >= 8)
        m_textImages.clear();
    auto extent = textpainter::measure(text, size, true);
    auto image = std::make_shared<TextImage>();
    image->scale = scaleX;
    auto draw = [&](bool golden) {
        // Surfaces are sized in device pixels as the text extent plus margins, times the scale;
        // 200 by 30 points at scale 2 gives 424 by 84.
        int width = static_cast<int>(std::ceil((extent.width + 2 * TextImage::margin) * scaleX));
        int height = static_cast<int>(std::ceil((extent.height + 2 * TextImage::margin) * scaleX));
        TextImage::Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
        cairo_surface_set_device_scale(surface.get(), scaleX, scaleX);
        GOwned<cairo_t, cairo_destroy> owner(cairo_create(surface.get()));
        cairo_t* context = owner.get();
        if (golden) {
            textpainter::fill(context, text, size, true, TextImage::margin, TextImage::margin,
                              gold);
        } else {
            textpainter::stroke(context, text, size, true, TextImage::margin, TextImage::margin,
                                outline, 6);
            // The ink image is a 6-wide dark outline under the fill, which is drawn at 85% opacity
            // for previews and full opacity for the current line.
            Color fill = ink;
            fill.alpha = preview ? 0.85 : 1;
            textpainter::fill(context, text, size, true, TextImage::margin, TextImage::margin,
                              fill);
        }
        return surface;
    };
    image->ink = draw(false);
    if (!preview)
        image->gold = draw(true);
    m_textImages.emplace(key, image);
    return image;
}

void DesktopLyricsView::drawToolbar(cairo_t* cr, bool paused) const {
    cairo_save(cr);
    cairo_rectangle(cr, 6, 3, m_width - 12, 29);
    setColor(cr, plateFill, 0.8);
    cairo_fill(cr);
    if (m_width > 440)
        textpainter::fill(cr, "拖动 · 缩放", 10, false, 145, 10, ink);
    setColor(cr, ink);
    // Each icon sits 8 points in from its button's left edge and 6 down from its top, matching the
    // hit areas that mouseDown tests.
    auto icon = [](double buttonX) { return std::pair{buttonX + 8, buttonY + 6}; };
    auto [px, py] = icon(16); // previous: bar and a triangle pointing left
    cairo_rectangle(cr, px, py, 2, 14);
    cairo_move_to(cr, px + 14, py);
    cairo_line_to(cr, px + 3, py + 7);
    cairo_line_to(cr, px + 14, py + 14);
    cairo_fill(cr);
    auto [tx, ty] = icon(54); // play or pause
    if (paused) {
        cairo_move_to(cr, tx + 2, ty);
        cairo_line_to(cr, tx + 14, ty + 7);
        cairo_line_to(cr, tx + 2, ty + 14);
    } else {
        cairo_rectangle(cr, tx + 2, ty, 4, 14);
        cairo_rectangle(cr, tx + 10, ty, 4, 14);
    }
    cairo_fill(cr);
    auto [nx, ny] = icon(92); // next: a triangle pointing right and a bar
    cairo_move_to(cr, nx, ny);
    cairo_line_to(cr, nx + 11, ny + 7);
    cairo_line_to(cr, nx, ny + 14);
    cairo_rectangle(cr, nx + 14, ny, 2, 14);
    cairo_fill(cr);
    cairo_set_line_width(cr, 1.5);
    auto [lx, ly] = icon(m_width - 80); // lock: shackle and body
    cairo_arc(cr, lx + 7, ly + 5, 4, M_PI, 2 * M_PI);
    cairo_stroke(cr);
    cairo_rectangle(cr, lx, ly + 5, 14, 10);
    cairo_stroke(cr);
    auto [cx, cy] = icon(m_width - 44); // close
    cairo_move_to(cr, cx + 1, cy + 1);
    cairo_line_to(cr, cx + 13, cy + 13);
    cairo_move_to(cr, cx + 13, cy + 1);
    cairo_line_to(cr, cx + 1, cy + 13);
    cairo_stroke(cr);
    for (double d : {8.0, 12.0, 16.0}) { // resize grip
        cairo_move_to(cr, m_width - d, m_height - 7);
        cairo_line_to(cr, m_width - 7, m_height - d);
    }
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_restore(cr);
}

int DesktopLyricsView::edges(double x, double y) const {
    // Edge bits are 1 left, 2 right, 4 top and 8 bottom, each set within 8 points of that edge; a
    // corner combines two (top-left is 5), and 0 means move.
    int edges = x < 8 ? 1 : x > m_width - 8 ? 2 : 0;
    edges |= y < 8 ? 4 : y > m_height - 8 ? 8 : 0;
    return edges;
}

void DesktopLyricsView::mouseDown(double x, double y, double screenX, double screenY) {
    // Button areas are tested whether or not the toolbar is drawn; any other press records the
    // start point and frame for mouseDragged.
    if (!m_controller || m_controller->locked())
        return;
    if (inside(x, y, 16, buttonY))
        return m_controller->transport("previous");
    if (inside(x, y, 54, buttonY))
        return m_controller->transport("toggle");
    if (inside(x, y, 92, buttonY))
        return m_controller->transport("next");
    if (inside(x, y, m_width - 80, buttonY))
        return lock();
    if (inside(x, y, m_width - 44, buttonY))
        return hide();
    m_dragStart = std::pair{screenX, screenY};
    m_startFrame = m_controller->panelFrame();
    m_resizeEdges = edges(x, y);
}

void DesktopLyricsView::mouseDragged(double screenX, double screenY) {
    if (!m_dragStart || !m_controller)
        return;
    // Deltas are screen coordinates measured against the frame at press time, so each drag event
    // starts from the original frame instead of adding up changes.
    double dx = screenX - m_dragStart->first, dy = screenY - m_dragStart->second;
    Rect frame = m_startFrame;
    if (m_resizeEdges == 0) {
        frame.x += dx;
        frame.y += dy;
        m_controller->setPanelFrame(frame);
        return;
    }
    Rect area = m_controller->workingArea(m_startFrame);
    double width = m_startFrame.width + (m_resizeEdges & 1 ? -dx : m_resizeEdges & 2 ? dx : 0);
    // Width is held between 320 and 1600 points and height between the line minimum and 600, both
    // bounded by the working area; shrinking a 760-wide panel by 600 from the right gives 320.
    width = std::max(std::min(width, std::min(area.width, 1600.0)), std::min(area.width, 320.0));
    double minimumHeight = m_controller->minimumHeight();
    double height = m_startFrame.height + (m_resizeEdges & 4 ? -dy : m_resizeEdges & 8 ? dy : 0);
    height = std::max(std::min(height, std::min(area.height, 600.0)),
                      std::min(area.height, minimumHeight));
    frame.width = width;
    frame.height = height;
    // When the left or top edge is dragged the opposite edge stays put: x becomes the original
    // maxX minus the new width.
    frame.x = m_resizeEdges & 1 ? m_startFrame.maxX() - width : m_startFrame.x;
    frame.y = m_resizeEdges & 4 ? m_startFrame.maxY() - height : m_startFrame.y;
    m_controller->setPanelFrame(frame);
}

void DesktopLyricsView::mouseUp(bool pointerInside) {
    if (!m_dragStart || !m_controller)
        return;
    m_dragStart.reset();
    // The panel is not kept on screen while it is dragged; releasing does that and stores the
    // bounds.
    m_controller->constrain();
    m_controller->saveBounds();
    // Hover is taken from where the pointer was released, because mouseExited is ignored during a
    // drag.
    m_hovered = pointerInside;
    requestRedraw();
}

void DesktopLyricsView::mouseEntered() {
    m_hovered = true;
    requestRedraw();
}

void DesktopLyricsView::mouseExited() {
    if (m_dragStart)
        return;
    m_hovered = false;
    requestRedraw();
}

void DesktopLyricsView::lock() {
    m_controller->setLocked(true);
    m_hovered = false;
    requestRedraw();
    // A locked panel ignores the mouse, so hover is cleared here; refresh then applies the lock to
    // the panel.
    m_controller->refresh();
}

void DesktopLyricsView::hide() {
    m_controller->setEnabled(false);
    m_controller->refresh();
}

MenuModel DesktopLyricsView::contextMenu() {
    if (!m_controller || m_controller->locked())
        return {};
    auto entry = [this](std::string title, std::function<void()> action) {
        MenuItem item;
        item.title = std::move(title);
        item.enabled = true;
        item.action = [action = std::move(action)](const MenuItem&) { action(); };
        return item;
    };
    auto current = m_controller->lineMode();
    MenuModel rows;
    for (const auto& [title, mode] : DesktopLyricsController::lineModes) {
        auto item = entry(title, [this, mode = mode] { m_controller->selectLineMode(mode); });
        item.represented = static_cast<std::int64_t>(mode);
        item.state = mode == current ? MenuItem::State::on : MenuItem::State::off;
        rows.push_back(std::move(item));
    }
    MenuItem rowMenu;
    rowMenu.title = "显示行数";
    rowMenu.enabled = true;
    rowMenu.submenu = std::move(rows);
    // The lock and hide titles tell how to undo them; when no menu-bar item is shown, that means
    // opening the application again.
    if (!m_menuBarShown)
        return {entry("锁定 / 鼠标穿透（再次打开应用可解锁）", [this] { lock(); }),
                entry("隐藏悬浮歌词（再次打开应用可恢复）", [this] { hide(); }),
                std::move(rowMenu)};
    return {entry("锁定 / 鼠标穿透（菜单栏可解锁）", [this] { lock(); }),
            entry("隐藏悬浮歌词（菜单栏可恢复）", [this] { hide(); }), std::move(rowMenu)};
}

} // namespace mirn
