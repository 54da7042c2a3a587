#pragma once

#include <string>

typedef struct _cairo cairo_t;

namespace mirn {

struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;
};

// Text measured and drawn with Pango on a cairo context, in points.
namespace textpainter {

struct Size {
    double width = 0;
    double height = 0;
};

// `family` "" is the system UI font; `bold` picks the bold weight.
Size measure(const std::string& text, double size, bool bold);
// The longest run of whole characters of `text` that starts at or after `offset` points from its
// start and fits in `width` points: the part a clip of that width shows once the text is pushed
// `offset` points left (a character cut at either edge is left out).
std::string visiblePart(const std::string& text, double size, bool bold, double offset,
                        double width);
// Draws `text` with its top-left corner at (x, y).
void fill(cairo_t* cr, const std::string& text, double size, bool bold, double x, double y,
          const Color& color);
// The outline of `text` stroked `width` points wide (half inside, half outside the glyphs).
void stroke(cairo_t* cr, const std::string& text, double size, bool bold, double x, double y,
            const Color& color, double width);

} // namespace textpainter
} // namespace mirn
