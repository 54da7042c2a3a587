#pragma once

#include "platform/MenuModel.h"

#include <algorithm>
#include <functional>
#include <vector>

typedef struct _cairo cairo_t;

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

// What a panel draws and where its pointer events go: the panel's view, as its backend sees it.
// Points are view coordinates with y growing downwards; `screenX`/`screenY` desktop coordinates.
class LyricPanelContent {
public:
    // Edge bits answered by edges(): 1 left, 2 right, 4 top, 8 bottom.
    virtual ~LyricPanelContent() = default;
    virtual void draw(cairo_t* cr, double now) = 0;
    virtual int edges(double x, double y) const = 0;
    virtual void mouseDown(double x, double y, double screenX, double screenY) = 0;
    virtual void mouseDragged(double screenX, double screenY) = 0;
    virtual void mouseUp(bool pointerInside) = 0;
    virtual void mouseEntered() = 0;
    virtual void mouseExited() = 0;
    virtual bool dragging() const = 0;
    // The right-click menu; empty when there is none.
    virtual MenuModel contextMenu() = 0;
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
    // False where the desktop offers the panel no way to stay above other windows.
    virtual bool keptAbove() const = 0;
};

inline double Rect::intersectionArea(const Rect& other) const {
    double width = std::min(maxX(), other.maxX()) - std::max(x, other.x);
    double height = std::min(maxY(), other.maxY()) - std::max(y, other.y);
    return width > 0 && height > 0 ? width * height : 0;
}

} // namespace mirn
