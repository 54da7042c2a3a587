#pragma once

#include <string>

namespace mirn {

// The playback clock driven by the browser when the music plays there. FIXME: only the track
// it follows so far; heartbeats and events arrive with the lyric clock.
class BrowserLyricClock {
public:
    void reset() {
        m_track.clear();
        m_title.clear();
    }
    const std::string& track() const { return m_track; }
    const std::string& title() const { return m_title; }

private:
    std::string m_track;
    std::string m_title;
};

} // namespace mirn
