#pragma once

#include "platform/Defaults.h"

#include <map>

namespace mirn::testing {

// Preferences held in memory, with the same kind rules as the real store.
class MemoryDefaults final : public Defaults {
public:
    std::optional<DefaultsValue> object(std::string_view key) const override {
        auto it = m_values.find(key);
        return it == m_values.end() ? std::nullopt : std::optional(it->second);
    }
    void set(std::string_view key, DefaultsValue value) override {
        m_values.insert_or_assign(std::string(key), std::move(value));
    }
    void remove(std::string_view key) override {
        if (auto it = m_values.find(key); it != m_values.end())
            m_values.erase(it);
    }

private:
    std::map<std::string, DefaultsValue, std::less<>> m_values;
};

} // namespace mirn::testing
