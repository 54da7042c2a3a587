/*
 * Reads an image from the GTK clipboard and re-encodes it as PNG within the chat's limits. `read`
 * asks for PNG contents, then TIFF, and passes the first non-empty data to `png`. `png` decodes
 * the data through a pixbuf loader and refuses it on oversized input, dimensions or pixel count,
 * or on a decode failure. It then saves the pixbuf as PNG and checks the encoded size again.
 */
#include "desktop/webkit/DesktopClipboard.h"

#include "platform/glib/GlibPtr.h"

#include <algorithm>
#include <gtk/gtk.h>

namespace mirn {
namespace {

constexpr std::size_t decodeStep = 64 * 1024;

bool withinLimits(int width, int height) {
    // The product is taken in 64 bits so that large sides, such as 100000 × 100000, cannot
    // overflow int before the comparison.
    return width >= 1 && height >= 1 && width <= DesktopClipboard::largestSide &&
           height <= DesktopClipboard::largestSide &&
           std::int64_t(width) * height <= DesktopClipboard::largestPixelCount;
}

// size-prepared reports the dimensions from the header before pixel data is decoded, so setting
// the flag stops the feeding loop early.
void sizePrepared(GdkPixbufLoader*, int width, int height, gpointer refused) {
    if (!withinLimits(width, height))
        *static_cast<bool*>(refused) = true;
}

ClipboardImage refusedImage() {
    return {ClipboardImage::Kind::refused, {}};
}

} // namespace

ClipboardImage DesktopClipboard::png(const std::uint8_t* data, std::size_t size) {
    if (size > largestData)
        return refusedImage();
    auto loader = GRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    bool refused = false;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(sizePrepared), &refused);
    // Fed a step at a time, so an image whose header breaks the limits is never decoded.
    for (std::size_t at = 0; at < size && !refused;) {
        auto step = std::min(decodeStep, size - at);
        // A write error, such as corrupt or unsupported data, counts as a refusal.
        if (!gdk_pixbuf_loader_write(loader.get(), data + at, step, nullptr))
            refused = true;
        at += step;
    }
    // Closed on every path so the loader finishes; the decoded pixbuf's size is then checked again
    // in its own right.
    bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (refused || !closed || !pixbuf ||
        !withinLimits(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)))
        return refusedImage();
    gchar* encoded = nullptr;
    gsize length = 0;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &encoded, &length, "png", nullptr, nullptr))
        return refusedImage();
    GUnique<gchar> owned(encoded);
    // Re-encoding can make the data larger than it came in, so the input limit also applies to the
    // output.
    if (length > largestData)
        return refusedImage();
    auto* bytes = reinterpret_cast<const std::uint8_t*>(encoded);
    return {ClipboardImage::Kind::png, std::vector<std::uint8_t>(bytes, bytes + length)};
}

ClipboardImage DesktopClipboard::read() {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    for (const char* type : {"image/png", "image/tiff"}) {
        GtkSelectionData* contents =
            gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string(type));
        if (!contents)
            continue;
        GOwned<GtkSelectionData, gtk_selection_data_free> owned(contents);
        auto length = gtk_selection_data_get_length(contents);
        // Empty contents fall through to the next type; when neither type gives data, the result
        // is Kind::none.
        if (length <= 0)
            continue;
        return png(gtk_selection_data_get_data(contents), static_cast<std::size_t>(length));
    }
    return {};
}

} // namespace mirn
