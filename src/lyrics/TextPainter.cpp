#include "lyrics/TextPainter.h"

#include "platform/glib/GlibPtr.h"

#include <map>
#include <memory>
#include <pango/pangocairo.h>
#include <tuple>

namespace mirn::textpainter {

namespace {

// One context for every layout, main thread only. Drawing moves it to the target's transform;
// layouts notice the change by themselves.
PangoContext* sharedContext() {
    static PangoContext* context =
        pango_font_map_create_context(pango_cairo_font_map_get_default());
    return context;
}

// Shaped layouts are kept between frames: shaping the text is most of the cost of a repaint, and
// the panel repaints the same few lines 30 times a second. A handful of texts is all it shows.
PangoLayout* layoutFor(const std::string& text, double size, bool bold) {
    using Key = std::tuple<std::string, double, bool>;
    static std::map<Key, GRef<PangoLayout>> cache;
    Key key{text, size, bold};
    if (auto it = cache.find(key); it != cache.end())
        return it->second.get();
    if (cache.size() >= 24)
        cache.clear();
    auto layout = GRef<PangoLayout>::adopt(pango_layout_new(sharedContext()));
    GOwned<PangoFontDescription, pango_font_description_free> font(
        pango_font_description_from_string("Sans"));
    pango_font_description_set_absolute_size(font.get(), size * PANGO_SCALE);
    pango_font_description_set_weight(font.get(), bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
    return cache.emplace(key, std::move(layout)).first->second.get();
}

PangoLayout* layoutOn(cairo_t* cr, const std::string& text, double size, bool bold) {
    pango_cairo_update_context(cr, sharedContext());
    return layoutFor(text, size, bold);
}
} // namespace

Size measure(const std::string& text, double size, bool bold) {
    PangoRectangle logical;
    pango_layout_get_extents(layoutFor(text, size, bold), nullptr, &logical);
    return {static_cast<double>(logical.width) / PANGO_SCALE,
            static_cast<double>(logical.height) / PANGO_SCALE};
}

std::string visiblePart(const std::string& text, double size, bool bold, double offset,
                        double width) {
    PangoLayout* layout = layoutFor(text, size, bold);
    int count = 0;
    const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &count);
    std::size_t begin = std::string::npos, end = 0;
    // One attribute per character and one past the end; cursor positions are grapheme
    // boundaries, each measured in the layout.
    const char* at = text.c_str();
    for (int i = 0; i < count; ++i, at = g_utf8_next_char(at)) {
        if (!attrs[i].is_cursor_position)
            continue;
        auto index = static_cast<std::size_t>(at - text.c_str());
        PangoRectangle place;
        pango_layout_index_to_pos(layout, static_cast<int>(index), &place);
        double x = static_cast<double>(place.x) / PANGO_SCALE;
        if (begin == std::string::npos && x >= offset - 0.01)
            begin = index;
        if (begin != std::string::npos && x - offset <= width + 0.01)
            end = index;
    }
    if (begin == std::string::npos || end <= begin)
        return {};
    return text.substr(begin, end - begin);
}

void fill(cairo_t* cr, const std::string& text, double size, bool bold, double x, double y,
          const Color& color) {
    auto layout = layoutOn(cr, text, size, bold);
    cairo_save(cr);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
}

void stroke(cairo_t* cr, const std::string& text, double size, bool bold, double x, double y,
            const Color& color, double width) {
    auto layout = layoutOn(cr, text, size, bold);
    cairo_save(cr);
    cairo_move_to(cr, x, y);
    pango_cairo_layout_path(cr, layout);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    cairo_set_line_width(cr, width);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    cairo_restore(cr);
}

} // namespace mirn::textpainter
