#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirn::base64 {

std::string encode(const std::vector<std::uint8_t>& bytes);
// Standard alphabet with padding; whitespace and anything else malformed gives nothing.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

} // namespace mirn::base64
