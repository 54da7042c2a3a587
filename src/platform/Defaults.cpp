/*
 * Typed reads built on the backend's object() lookup, so a backend implements only object, set and
 * remove. A read answers only when the stored variant holds exactly the asked-for kind.
 */
#include "platform/Defaults.h"

namespace mirn {

namespace {
template <typename T> std::optional<T> as(const std::optional<DefaultsValue>& value) {
    if (value && std::holds_alternative<T>(*value))
        return std::get<T>(*value);
    return std::nullopt;
}
} // namespace

std::optional<bool> Defaults::boolean(std::string_view key) const {
    return as<bool>(object(key));
}

std::optional<std::int64_t> Defaults::integer(std::string_view key) const {
    return as<std::int64_t>(object(key));
}

std::optional<double> Defaults::number(std::string_view key) const {
    auto value = object(key);
    // Integers are tried first, so a stored 3 reads as 3.0, while a stored bool or string still
    // gives nothing.
    if (auto i = as<std::int64_t>(value))
        return static_cast<double>(*i);
    return as<double>(value);
}

std::optional<std::string> Defaults::string(std::string_view key) const {
    return as<std::string>(object(key));
}

std::optional<Data> Defaults::data(std::string_view key) const {
    return as<Data>(object(key));
}

} // namespace mirn
