#pragma once

namespace mirn {

// The scrolling lyric line of the status item. FIXME: drawing arrives with the lyric views.
class MenuLyricView {
public:
    void stopAnimation() { m_animating = false; }
    bool animating() const { return m_animating; }

private:
    bool m_animating = false;
};

} // namespace mirn
