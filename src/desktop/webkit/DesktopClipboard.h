#pragma once

#include "desktop/web/WebWindow.h"

#include <cstddef>
#include <cstdint>

namespace mirn {

// Images from the system clipboard for the page's chat, within their limits: at most 20 MiB of
// data before decoding, 1 to 8192 pixels each way, 16 million pixels in all, 20 MiB of PNG.
class DesktopClipboard {
public:
    static constexpr std::size_t largestData = 20971520;
    static constexpr int largestSide = 8192;
    static constexpr std::int64_t largestPixelCount = 16000000;

    // The clipboard's PNG, else its TIFF, converted to PNG.
    static ClipboardImage read();
    // `data` (any image format the system decodes) converted to PNG. The size is checked before
    // a pixel is decoded.
    static ClipboardImage png(const std::uint8_t* data, std::size_t size);
};

} // namespace mirn
