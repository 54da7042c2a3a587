#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

typedef struct _cairo cairo_t;

namespace mirn {

// Runs `draw` on a transparent ARGB image of `width` by `height` points at `scale` pixels per
// point and answers it encoded as PNG; nothing when the image cannot be made.
std::optional<std::vector<std::uint8_t>> renderPng(double width, double height, double scale,
                                                   const std::function<void(cairo_t*)>& draw);

} // namespace mirn
