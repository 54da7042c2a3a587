#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mirn {

using Data = std::vector<std::uint8_t>;
// The kinds a preference can hold; they never turn into one another.
using DefaultsValue = std::variant<bool, std::int64_t, double, std::string, Data>;

// The per-user preference store of one domain. Main thread only.
class Defaults {
public:
    virtual ~Defaults() = default;

    virtual std::optional<DefaultsValue> object(std::string_view key) const = 0;
    virtual void set(std::string_view key, DefaultsValue value) = 0;
    virtual void remove(std::string_view key) = 0;

    // Typed reads answer only when the stored value has exactly that kind, except number(),
    // which takes integers and doubles alike.
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<Data> data(std::string_view key) const;
};

} // namespace mirn
