#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace mirn {

// A menu described as plain values; a backend renders it and calls the actions on the main
// thread. Items without an action are disabled unless `enabled` says otherwise (submenu holders).
struct MenuItem {
    enum class State { off, on };
    // A small coloured dot before the title: a site being checked, answering or not.
    enum class Mark { none, checking, available, unavailable };
    using Represented = std::variant<std::string, std::int64_t>;

    std::string title;
    bool enabled = false;
    State state = State::off;
    int tag = 0;
    std::optional<Represented> represented;
    std::vector<MenuItem> submenu;
    bool separator = false;
    Mark mark = Mark::none;
    // The dot's description and the item's tooltip; empty for none.
    std::string markLabel;
    std::string tooltip;
    std::function<void(const MenuItem&)> action;

    static MenuItem separatorItem() {
        MenuItem item;
        item.separator = true;
        return item;
    }
};

using MenuModel = std::vector<MenuItem>;

// Finds the first item (depth first) whose title starts with `prefix`.
inline const MenuItem* findMenuItem(const MenuModel& menu, const std::string& prefix) {
    for (const auto& item : menu) {
        if (item.title.rfind(prefix, 0) == 0 && !item.separator)
            return &item;
        if (const auto* found = findMenuItem(item.submenu, prefix))
            return found;
    }
    return nullptr;
}

} // namespace mirn
