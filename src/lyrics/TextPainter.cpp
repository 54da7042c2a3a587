#include "lyrics/TextPainter.h"

#include <memory>
#include <pango/pangocairo.h>

namespace mirn::textpainter {

namespace {
struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
using LayoutPointer = std::unique_ptr<PangoLayout, GObjectUnref>;

// One font map and context for measuring, shared by the main thread.
PangoContext* measuringContext() {
    static PangoContext* context =
        pango_font_map_create_context(pango_cairo_font_map_get_default());
    return context;
}

void configure(PangoLayout* layout, const std::string& text, double size, bool bold) {
    std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)> font(
        pango_font_description_from_string("Sans"), pango_font_description_free);
    pango_font_description_set_absolute_size(font.get(), size * PANGO_SCALE);
    pango_font_description_set_weight(font.get(), bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout, font.get());
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
}

LayoutPointer layoutFor(PangoContext* context, const std::string& text, double size, bool bold) {
    LayoutPointer layout(pango_layout_new(context));
    configure(layout.get(), text, size, bold);
    return layout;
}

LayoutPointer layoutOn(cairo_t* cr, const std::string& text, double size, bool bold) {
    LayoutPointer layout(pango_cairo_create_layout(cr));
    configure(layout.get(), text, size, bold);
    return layout;
}
} // namespace

Size measure(const std::string& text, double size, bool bold) {
    auto layout = layoutFor(measuringContext(), text, size, bold);
    PangoRectangle logical;
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    return {static_cast<double>(logical.width) / PANGO_SCALE,
            static_cast<double>(logical.height) / PANGO_SCALE};
}

void fill(cairo_t* cr, const std::string& text, double size, bool bold, double x, double y,
          const Color& color) {
    auto layout = layoutOn(cr, text, size, bold);
    cairo_save(cr);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
}

void stroke(cairo_t* cr, const std::string& text, double size, bool bold, double x, double y,
            const Color& color, double width) {
    auto layout = layoutOn(cr, text, size, bold);
    cairo_save(cr);
    cairo_move_to(cr, x, y);
    pango_cairo_layout_path(cr, layout.get());
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    cairo_set_line_width(cr, width);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    cairo_restore(cr);
}

} // namespace mirn::textpainter
