/*
 * Turns the page's progress reports into a playback position that can be read at any time. start
 * and reset clear the track and mark that no report has been received. accept stores a clamped
 * position, rate and mode from a report on the current track, and read extrapolates from that
 * sample to the caller's time. In heartbeat mode extrapolation is capped and readings expire
 * sooner than in event mode; local mode never expires.
 */
#include "lyrics/BrowserLyricClock.h"

#include <algorithm>
#include <cmath>

namespace mirn {

namespace {
constexpr double heartbeatStaleAfter = 15;
constexpr double eventStaleAfter = 45;
constexpr double heartbeatExtrapolation = 6;
constexpr double ageCompensationLimit = 3;
constexpr double blendSeconds = 2;
constexpr double smoothingLimit = 0.75;
constexpr double longestTrack = 86400;
} // namespace

void BrowserLyricClock::start(const site::BrowserStart& command) {
    m_track = command.track;
    m_title = command.title;
    m_artist = command.artist;
    m_album = command.album;
    m_cover = command.cover;
    m_moving = false;
    m_received = false;
}

void BrowserLyricClock::reset() {
    m_track.clear();
    m_title.clear();
    m_artist.clear();
    m_album.clear();
    m_cover.clear();
    m_moving = false;
    m_received = false;
}

std::optional<double> BrowserLyricClock::read(double now) const {
    if (!m_received || m_track.empty())
        return std::nullopt;
    double elapsed = std::max(now - m_sampled, 0.0);
    if (!m_localMode && elapsed + m_age >= (m_eventMode ? eventStaleAfter : heartbeatStaleAfter))
        return std::nullopt;
    double advance = 0;
    if (m_moving) {
        // Heartbeat mode extrapolates at most 6 s past the report's own time: a report 2 s old,
        // read 10 s after sampling, gives base min(10, 4) = 4.
        double base = m_eventMode
                          ? elapsed
                          : std::max(0.0, std::min(elapsed, heartbeatExtrapolation - m_age));
        // The smoothing correction is spread over at least 2 s, or longer when it is large
        // compared with the rate; for example, a 0.5 s correction at rate 1 is fully added after 2
        // s.
        double blend =
            std::min(elapsed / std::max(blendSeconds, std::abs(m_correction) / m_rate), 1.0);
        advance = base * m_rate + m_correction * blend;
    }
    double value = m_position + advance;
    if (m_duration > 0)
        value = std::min(value, m_duration);
    return std::max(value, 0.0);
}

void BrowserLyricClock::accept(const site::BrowserProgress& report, double now) {
    if (m_track.empty() || report.track != m_track)
        return;
    auto position = report.position;
    if (!position || *position < 0 || *position > longestTrack)
        return;
    auto predicted = read(now);
    double rate = std::max(std::min(report.rate.value_or(1), 4.0), 0.25);
    bool moving = report.paused == false && report.waiting != true && report.seeking != true;
    const auto& mode = report.clockMode;
    bool wasMoving = m_moving;
    double previousRate = m_rate;
    m_localMode = mode == "local";
    m_eventMode = mode == "local" || mode == "event";
    double duration = std::min(report.duration.value_or(0), longestTrack);
    m_duration = duration < 0 ? 0 : duration;
    auto ageMs = report.ageMs;
    m_age = ageMs && *ageMs >= 0 ? *ageMs / 1000 : 0;
    m_correction = 0;
    // While moving, the report's age, up to 3 s, is added as playback that already happened before
    // the report arrived.
    double value = *position + (moving ? rate * std::min(m_age, ageCompensationLimit) : 0);
    bool smooth = m_eventMode && report.anchor == false && wasMoving && moving &&
                  rate == previousRate && predicted &&
                  std::abs(value - *predicted) < smoothingLimit;
    if (smooth) {
        m_correction = value - *predicted;
        value = *predicted;
    }
    m_position = value;
    m_moving = moving;
    m_sampled = now;
    m_rate = rate;
    m_received = true;
}

} // namespace mirn
