#pragma once

#include "platform/Clock.h"
#include "platform/LyricPanel.h"
#include "platform/MainQueue.h"

#include <memory>

namespace mirn {

// The floating lyrics panel as an undecorated, translucent GtkWindow that never takes focus,
// stays above other windows on every workspace and is left out of task lists. A locked panel has
// an empty input shape, so the pointer reaches whatever lies below. Pointer events go to the
// view; the right-click menu pops up from the view's menu model.
class LyricPanelGtk final : public LyricPanel {
public:
    LyricPanelGtk(LyricPanelContent& view, MainQueue& mainQueue, Clock& clock);
    ~LyricPanelGtk() override;

    Rect frame() const override;
    void setFrame(const Rect& frame) override;
    bool visible() const override;
    void orderFront() override;
    void orderOut() override;
    void setIgnoresMouse(bool ignores) override;
    void redraw() override;
    std::vector<Screen> screens() const override;
    // On X11 (XWayland too) the window keeps above; on Wayland only a layer surface does.
    bool keptAbove() const override;

    // The GtkWindow (a GtkWidget*), for tests.
    void* window() const;
    // The panel is a layer surface of a Wayland compositor (else an X11 window).
    bool layerSurface() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace mirn
