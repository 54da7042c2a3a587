#pragma once

#include <algorithm>

namespace mirn {

// Row positions of the floating panel: the top 34 points hold the toolbar band, 16 points stay
// free at the bottom, and the rows share the rest.
struct DesktopLyricLayout {
    double fontSize = 0;
    double lineHeight = 0;
    double firstLineY = 0;
    double lineStep = 0;

    static DesktopLyricLayout compute(double height, double preferred, int lines) {
        double available = std::max(height - 50, 1.0);
        int n = std::clamp(lines, 1, 3);
        DesktopLyricLayout layout;
        layout.fontSize = std::min(available / n / 1.35, preferred);
        layout.lineHeight = layout.fontSize * 1.35;
        if (lines < 2) {
            layout.firstLineY = (available - layout.lineHeight) / 2 + 34;
            layout.lineStep = layout.lineHeight;
        } else {
            double gap = (available - layout.lineHeight * n) / (n - 1);
            layout.firstLineY = 34;
            layout.lineStep = layout.lineHeight + std::max(gap, 0.0);
        }
        return layout;
    }
};

} // namespace mirn
