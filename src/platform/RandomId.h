#pragma once

#include <string>

namespace mirn {

// A new random identifier in the UUID form (upper-case hexadecimal with dashes), from the
// kernel's random source.
std::string randomId();

} // namespace mirn
