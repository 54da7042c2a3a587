#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace mirn {

using Json = nlohmann::json;

// Checks that request bodies, commands and replies repeat. Each takes the object and a key and
// answers only when the value has the asked-for kind; a missing key or another kind gives nothing.
namespace json {

// How deep arrays and objects from outside may nest, and how long their text may be. Deeper or
// longer input is malformed: nothing recursive ever runs over unbounded input.
inline constexpr std::size_t maximumDepth = 256;
inline constexpr std::size_t maximumTextBytes = 16 * 1024 * 1024;

// True when no array or object in `text` nests deeper than `limit` (brackets inside strings do
// not count). Linear, without recursion.
bool nestsWithin(std::string_view text, std::size_t limit);

// A value parsed from outside text within the bounds above; nothing for malformed, too deep or
// too long text.
std::optional<Json> parseBounded(std::string_view text);

// An object parsed from text within the bounds above; anything else gives an empty object.
Json objectFrom(std::string_view text);

// Compact serialisation.
std::string compact(const Json& value);

std::optional<std::string> string(const Json& object, std::string_view key);
std::optional<bool> boolean(const Json& object, std::string_view key);
// JSON integers, and numbers with an exact integral value in range; never booleans.
std::optional<std::int64_t> integer(const Json& object, std::string_view key);
// Any JSON number that is finite; never booleans.
std::optional<double> finiteNumber(const Json& object, std::string_view key);
// A finite number with lowest <= value <= highest.
std::optional<double> numberWithin(const Json& object, std::string_view key, double lowest,
                                   double highest);
// The array under `key` when every element is an object.
std::optional<Json> arrayOfObjects(const Json& object, std::string_view key);

// Length in bytes of the UTF-8 encoding (strings are kept UTF-8 throughout).
inline std::size_t utf8Length(std::string_view text) {
    return text.size();
}
// True when `text` is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

} // namespace json
} // namespace mirn
