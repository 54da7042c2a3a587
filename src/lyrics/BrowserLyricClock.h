#pragma once

#include "platform/Json.h"
#include "site/SiteCommands.h"

#include <optional>
#include <string>

namespace mirn {

// The playback position of music that plays in the browser, from the page's progress reports:
// extrapolated between reports, corrected for their age, smoothed in event mode, frozen while
// paused, and silent once reports stop. Times are uptime seconds passed in by the caller.
class BrowserLyricClock {
public:
    void start(const site::BrowserStart& command);
    void accept(const site::BrowserProgress& report, double now);
    // The same, read from the command's JSON.
    void start(const Json& command) { start(site::parseBrowserStart(command)); }
    void accept(const Json& report, double now) { accept(site::parseBrowserProgress(report), now); }
    std::optional<double> read(double now) const;
    void reset();

    const std::string& track() const { return m_track; }
    // What the start said of the music: its title, and its artist, album and the id of its cover
    // where it named them.
    const std::string& title() const { return m_title; }
    const std::string& artist() const { return m_artist; }
    const std::string& album() const { return m_album; }
    const std::string& cover() const { return m_cover; }
    double duration() const { return m_duration; }
    bool moving() const { return m_moving; }

private:
    std::string m_track;
    std::string m_title;
    std::string m_artist;
    std::string m_album;
    std::string m_cover;
    double m_position = 0;
    double m_duration = 0;
    double m_sampled = 0;
    double m_rate = 1;
    double m_age = 0;
    double m_correction = 0;
    bool m_moving = false;
    bool m_received = false;
    bool m_eventMode = false;
    bool m_localMode = false;
};

} // namespace mirn
