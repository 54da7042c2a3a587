#pragma once

namespace mirn {

// The floating lyrics panel's controller. FIXME: the panel arrives with the lyric views.
class DesktopLyricsController {
public:
    void refresh() {}
    void stop() { m_stopped = true; }
    bool enabled() const { return false; }

private:
    bool m_stopped = false;
};

} // namespace mirn
