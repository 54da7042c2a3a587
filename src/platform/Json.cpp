/*
 * Bounded parsing of outside JSON text, and typed reads of one key from the parsed objects.
 * parseBounded screens length and nesting with a flat scan before the recursive parser runs, and
 * objectFrom narrows its result to an object. The readers look a key up through member and answer
 * only for the asked-for kind.
 */
#include "platform/Json.h"

#include <cmath>
#include <limits>

namespace mirn::json {

namespace {
const Json* member(const Json& object, std::string_view key) {
    // Non-objects, null included, have no members, so every reader gives nothing for them.
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::int64_t> integerOf(const Json& value) {
    // Unsigned values above the int64 maximum give nothing rather than wrapping.
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    // Floats count only when they are exactly integral: 3.0 gives 3, while 3.5, infinities, NaN
    // and 9.3e18 give nothing.
    if (value.is_number_float()) {
        double v = value.get<double>();
        // 2^63 is exactly representable; anything at or above it does not fit.
        if (!std::isfinite(v) || v != std::trunc(v) || v < -9223372036854775808.0 ||
            v >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
}
} // namespace

bool nestsWithin(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A backslash skips the next character, so an escaped quote does not end the string.
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

std::optional<Json> parseBounded(std::string_view text) {
    if (text.size() > maximumTextBytes || !nestsWithin(text, maximumDepth))
        return std::nullopt;
    // With exceptions off, malformed text yields a discarded value instead of throwing.
    auto parsed = Json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

Json objectFrom(std::string_view text) {
    auto parsed = parseBounded(text);
    if (!parsed || !parsed->is_object())
        return Json::object();
    return std::move(*parsed);
}

std::string compact(const Json& value) {
    // The replace handler substitutes invalid UTF-8 rather than throwing type_error.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> string(const Json& object, std::string_view key) {
    auto* value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

std::optional<bool> boolean(const Json& object, std::string_view key) {
    auto* value = member(object, key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

std::optional<std::int64_t> integer(const Json& object, std::string_view key) {
    auto* value = member(object, key);
    return value ? integerOf(*value) : std::nullopt;
}

std::optional<double> finiteNumber(const Json& object, std::string_view key) {
    auto* value = member(object, key);
    // is_number is false for booleans, so true never reads as 1.
    if (!value || !value->is_number())
        return std::nullopt;
    double v = value->get<double>();
    return std::isfinite(v) ? std::optional(v) : std::nullopt;
}

std::optional<double> numberWithin(const Json& object, std::string_view key, double lowest,
                                   double highest) {
    auto v = finiteNumber(object, key);
    if (!v || *v < lowest || *v > highest)
        return std::nullopt;
    return v;
}

std::optional<Json> arrayOfObjects(const Json& object, std::string_view key) {
    auto* value = member(object, key);
    if (!value || !value->is_array())
        return std::nullopt;
    // A single non-object element rejects the whole array; an empty array passes.
    for (const auto& element : *value)
        if (!element.is_object())
            return std::nullopt;
    return *value;
}

bool isValidUtf8(std::string_view text) {
    // Relies on dump's default strict handler, which throws type_error on invalid UTF-8.
    try {
        (void)Json(std::string(text)).dump();
        return true;
    } catch (const Json::type_error&) {
        return false;
    }
}

} // namespace mirn::json
