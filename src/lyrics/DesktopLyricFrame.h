#pragma once

#include <array>
#include <string>

namespace mirn {

// What the floating panel shows for one moment of a track.
struct DesktopLyricFrame {
    std::string current;
    std::string next;
    std::string following;
    double progress = 0;
    std::string translation;

    bool operator==(const DesktopLyricFrame&) const = default;

    // The texts of the panel's three rows.
    std::array<std::string, 3> displayTexts(int lines, bool bilingual) const {
        if (bilingual)
            return {current, current.empty() ? std::string() : translation, std::string()};
        return {current.empty() && lines == 1 ? next : current, next, following};
    }
};

} // namespace mirn
