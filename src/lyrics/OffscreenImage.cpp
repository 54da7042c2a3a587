/*
 * Renders a drawing callback into an in-memory ARGB image and encodes it as PNG bytes. Any failure
 * along the way answers nothing.
 */
#include "lyrics/OffscreenImage.h"

#include "platform/glib/GlibPtr.h"

#include <cairo.h>
#include <cmath>
#include <memory>

namespace mirn {

std::optional<std::vector<std::uint8_t>> renderPng(double width, double height, double scale,
                                                   const std::function<void(cairo_t*)>& draw) {
    // Rounds up so a fractional size is not cut: 129 × 1.5 = 193.5 becomes 194 pixels.
    int pixelsWide = static_cast<int>(std::ceil(width * scale));
    int pixelsHigh = static_cast<int>(std::ceil(height * scale));
    // A zero or negative size, from the size or the scale, yields no image.
    if (pixelsWide <= 0 || pixelsHigh <= 0)
        return std::nullopt;
    GOwned<cairo_surface_t, cairo_surface_destroy> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelsWide, pixelsHigh));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return std::nullopt;
    {
        // The context lives only in this block, so it is destroyed before the surface is flushed
        // and encoded.
        GOwned<cairo_t, cairo_destroy> cr(cairo_create(surface.get()));
        cairo_scale(cr.get(), scale, scale);
        draw(cr.get());
    }
    cairo_surface_flush(surface.get());
    std::vector<std::uint8_t> png;
    // Cairo hands the PNG over in chunks; each one is appended to the vector passed as the
    // closure.
    auto write = [](void* closure, const unsigned char* data, unsigned int length) {
        auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
        out->insert(out->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
    };
    if (cairo_surface_write_to_png_stream(surface.get(), write, &png) != CAIRO_STATUS_SUCCESS)
        return std::nullopt;
    return png;
}

} // namespace mirn
