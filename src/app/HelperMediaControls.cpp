// The desktop's media controls: what they show follows the engine or the browser's clock, and
// their buttons take the same transport path as the floating panel's.
#include "app/Helper.h"

#include <cmath>

namespace mirn {

namespace {
// Converts seconds to whole microseconds, rounded to the nearest. NaN, infinity, zero and negative
// inputs all give 0, so 2.5 becomes 2500000 and -1 becomes 0.
std::int64_t microseconds(double seconds) {
    return std::isfinite(seconds) && seconds > 0 ? std::llround(seconds * 1e6) : 0;
}
} // namespace

void Helper::createMediaPlayer() {
    if (!m_services.makeMediaPlayer)
        return;
    // The commands hold only a weak reference. A press that arrives after the helper is gone does
    // nothing and does not keep the helper alive.
    auto weak = weakSelf();
    MediaPlayerCommands commands{
        .transport =
            [weak](const std::string& action) {
                if (auto self = weak.lock())
                    self->transport(action);
            },
        .quit =
            [weak] {
                if (auto self = weak.lock())
                    self->quit();
            },
    };
    // Only an edition with a window gets a raise command; in any other edition it stays empty.
    if (m_edition.hasWindow)
        commands.raise = [weak] {
            if (auto self = weak.lock())
                self->openRecords();
        };
    m_mediaPlayer = m_services.makeMediaPlayer(std::move(commands));
    // Publishes once right away, so the player starts from the current state and does not wait for
    // the next change.
    publishMediaState();
}

void Helper::publishMediaState() {
    if (m_mediaPlayer)
        m_mediaPlayer->publish(mediaState());
}

MediaPlayerState Helper::mediaState() const {
    using Status = MediaPlayerState::Status;
    MediaPlayerState state;
    std::string track = m_playback.currentTrack();
    // With no track in either the engine or the browser clock, the default state goes out
    // unchanged.
    if (track.empty())
        return state;
    state.trackId = track;
    // The engine wins whenever it has a track, as in currentTrack(). The browser clock is read
    // only while the engine is idle.
    if (!m_playback.engine().track().empty()) {
        auto status = json::string(m_playback.state(), "status").value_or("");
        bool paused = json::boolean(m_playback.state(), "paused").value_or(true);
        // The state is playing only when status is "playing" and the paused flag is false. A
        // missing paused flag counts as true, so a bare "playing" shows as paused, and so does
        // "loading". Any other status, an empty one included, is stopped.
        state.status = status == "playing" && !paused ? Status::playing
                       : status == "playing" || status == "paused" || status == "loading"
                           ? Status::paused
                           : Status::stopped;
        state.title = m_playback.engine().title();
        state.positionMicroseconds =
            microseconds(json::finiteNumber(m_playback.state(), "position").value_or(0));
        state.lengthMicroseconds =
            microseconds(json::finiteNumber(m_playback.state(), "duration").value_or(0));
    } else {
        // The browser clock gives no stopped state: it is playing while it moves and paused
        // otherwise.
        state.status = m_playback.browserClock().moving() ? Status::playing : Status::paused;
        state.title = m_playback.browserClock().title();
        state.artist = m_playback.browserClock().artist();
        state.album = m_playback.browserClock().album();
        if (!m_playback.browserClock().cover().empty())
            state.artUrl = m_desktop->coverArtUrl(m_playback.browserClock().cover());
        // An unreadable clock gives position 0.
        state.positionMicroseconds =
            microseconds(m_playback.browserClock().read(uptimeSeconds()).value_or(0));
        state.lengthMicroseconds = microseconds(m_playback.browserClock().duration());
    }
    state.lyric = m_statusMenu.line();
    // The buttons work where transport() acts; neither road can seek.
    state.canPlayPause = state.canGoNext = state.canGoPrevious = canTransport();
    return state;
}

} // namespace mirn
