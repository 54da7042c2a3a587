#pragma once

#include "platform/Json.h"

#include <optional>
#include <string>
#include <string_view>

namespace mirn::plist {

// Reads an XML property list into JSON: dict → object, array → array, string → string,
// integer → integer, real → double, true/false → boolean, date → string. <data> is not
// supported. Malformed documents give nothing.
std::optional<Json> parse(std::string_view xml);

// Writes the XML property list form of `value` (objects, arrays, strings, numbers, booleans).
std::string serialize(const Json& value);

} // namespace mirn::plist
