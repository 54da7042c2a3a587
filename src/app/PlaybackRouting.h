#pragma once

#include "audio/Engine.h"
#include "lyrics/BrowserLyricClock.h"
#include "lyrics/MenuLyricTimeline.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "site/SiteCommands.h"

#include <optional>
#include <string>

namespace mirn {

// A refusal on the desktop page's local road: its text and a status, as the page reads them.
inline Json localRoadRefusal(const std::string& message, int status) {
    return Json{{"error", message}, {"status", status}};
}

// Where playback and lyric commands go: the engine, the menu's lyric timeline and the page's
// browser clock, whichever road a command came by (the site's queue or the desktop page). Keeps
// the engine's last state snapshot. Main thread only.
class PlaybackRouting {
public:
    enum class Road { site, page };

    PlaybackRouting(Engine::Environment engine, Clock& clock);

    // One routing path for both roads; `origin` and `token` are the site's, for a load.
    void route(const site::Command& command, Road road, const std::string& origin,
               const std::string& token);
    // Why the page's command `body` is refused, if it is; `authorised`: a load may play.
    std::optional<Json> refusalOf(const Json& body, bool authorised) const;
    // Stops the engine and forgets the browser clock and lyrics.
    void stop();
    // The registration is gone: as stop, except that the page's browser clock and its lyrics
    // stay when `preserveBrowser` is set and the engine was not playing.
    void registrationLost(bool preserveBrowser);
    // Samples the engine's state.
    void takeSnapshot();

    // The engine's track, or else the browser clock's.
    std::string currentTrack() const;
    const Json& state() const { return m_state; }
    Json& state() { return m_state; }
    // When the snapshot was taken and of which track.
    Uptime stateSampled() const { return m_stateSampled; }
    const std::string& stateTrack() const { return m_stateTrack; }

    Engine& engine() { return m_engine; }
    const Engine& engine() const { return m_engine; }
    MenuLyricTimeline& lyrics() { return m_lyrics; }
    const MenuLyricTimeline& lyrics() const { return m_lyrics; }
    const BrowserLyricClock& browserClock() const { return m_browserClock; }

private:
    void applyToEngine(const site::PlaybackCommand& command, const std::string& origin,
                       const std::string& token);

    Clock& m_clock;
    Engine m_engine;
    MenuLyricTimeline m_lyrics;
    BrowserLyricClock m_browserClock;
    Json m_state = Json::object();
    Uptime m_stateSampled{};
    std::string m_stateTrack;
};

} // namespace mirn
