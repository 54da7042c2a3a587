#pragma once

#include <algorithm>
#include <functional>
#include <vector>

namespace mirn {

// A rectangle in desktop coordinates (points, y grows downwards).
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;

    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool operator==(const Rect&) const = default;
    double intersectionArea(const Rect& other) const;
};

struct Screen {
    Rect frame;
    // Without panels and docks.
    Rect visibleFrame;
};

// The floating panel that carries the lyrics: above other windows, on every workspace, never
// focused. Its content is drawn by the panel's view; the backend forwards pointer events to it.
class LyricPanel {
public:
    virtual ~LyricPanel() = default;
    virtual Rect frame() const = 0;
    virtual void setFrame(const Rect& frame) = 0;
    virtual bool visible() const = 0;
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    // Locked panels let every pointer event through to what lies below.
    virtual void setIgnoresMouse(bool ignores) = 0;
    virtual void redraw() = 0;
    // The desktop's monitors, the primary one first.
    virtual std::vector<Screen> screens() const = 0;
};

inline double Rect::intersectionArea(const Rect& other) const {
    double width = std::min(maxX(), other.maxX()) - std::max(x, other.x);
    double height = std::min(maxY(), other.maxY()) - std::max(y, other.y);
    return width > 0 && height > 0 ? width * height : 0;
}

} // namespace mirn
