/*
 * Sends playback and lyric commands from the site's queue or the desktop page into the engine, the
 * menu lyric timeline and the browser clock, and screens page commands before they are sent. The
 * engine takes priority: its track is the current one, and site browser events are ignored while
 * it has a track. Load and stop commands clear the lyrics and browser clock before they reach the
 * engine. takeSnapshot stores the engine state with the uptime and track it was taken at, which
 * callers read afterwards.
 */
#include "app/PlaybackRouting.h"

#include "platform/Overloaded.h"

namespace mirn {

namespace {
constexpr std::size_t longestTrackId = 160;

const char* const invalidCommandMessage = "本地音频指令无效。";
const char* const staleTrackMessage = "曲目已切换，忽略过期指令。";
const char* const notAuthorisedMessage = "音源授权尚未完成，请稍后重新请求歌曲。";
const char* const exclusivePlayingMessage = "请先停止独占播放。";
const char* const badPositionMessage = "定位时间无效。";

// The actions the page may send; any other is refused with 400.
bool isLocalAction(const std::string& action) {
    for (const char* known : {"lyrics", "browser-start", "browser-progress", "browser-stop", "load",
                              "pause", "resume", "seek", "stop"})
        if (action == known)
            return true;
    return false;
}
} // namespace

PlaybackRouting::PlaybackRouting(Engine::Environment engine, Clock& clock)
    : m_clock(clock), m_engine(std::move(engine)) {}

std::string PlaybackRouting::currentTrack() const {
    return !m_engine.track().empty() ? m_engine.track() : m_browserClock.track();
}

// Commands from the site's queue guard the browser events here; the page's commands were already
// checked against the current track and the engine (refusalOf), and their browser clock runs on
// local time.
void PlaybackRouting::route(const site::Command& command, Road road, const std::string& origin,
                            const std::string& token) {
    bool fromSite = road == Road::site;
    // Whether the engine is idle is taken once, before the command is applied.
    bool engineIdle = m_engine.track().empty();
    // Lyrics attach to whichever track is current when they arrive.
    std::visit(
        Overloaded{
            [&](const site::Lyrics& lyrics) { m_lyrics.replace(lyrics.payload, currentTrack()); },
            [&](const site::BrowserStart& start) {
                if (!fromSite || engineIdle) {
                    m_lyrics.clear();
                    m_browserClock.start(start);
                }
            },
            [&](site::BrowserProgress progress) {
                // Page progress is marked local with zero age, so it is taken as fresh against
                // local uptime.
                if (!fromSite) {
                    progress.clockMode = "local";
                    progress.ageMs = 0;
                }
                if (!fromSite || engineIdle)
                    m_browserClock.accept(progress, uptimeInSeconds(m_clock.uptime()));
            },
            [&](const site::BrowserStop& stop) {
                // A site stop applies only when it names the clock's own track. Lyrics stay while
                // the engine plays, since they then belong to its track.
                if (!fromSite || stop.track == m_browserClock.track()) {
                    m_browserClock.reset();
                    if (!fromSite || engineIdle)
                        m_lyrics.clear();
                }
            },
            [&](const site::Playback& playback) {
                applyToEngine({command.sequence, playback}, origin, token);
            },
        },
        command.action);
}

void PlaybackRouting::applyToEngine(const site::PlaybackCommand& command, const std::string& origin,
                                    const std::string& token) {
    // Load and Stop clear the browser clock and lyrics first; other playback commands keep both.
    if (std::holds_alternative<site::Load>(command.playback) ||
        std::holds_alternative<site::Stop>(command.playback)) {
        m_lyrics.clear();
        m_browserClock.reset();
    }
    m_engine.apply(command, origin, token);
}

std::optional<Json> PlaybackRouting::refusalOf(const Json& body, bool authorised) const {
    auto action = json::string(body, "action");
    if (body.empty() || !action || !isLocalAction(*action))
        return localRoadRefusal(invalidCommandMessage, 400);
    auto track = json::string(body, "track");
    if (!track || track->empty() || json::utf8Length(*track) > longestTrackId)
        return localRoadRefusal(invalidCommandMessage, 400);
    // Except for load and browser-start, the track must match currentTrack(), or the command is
    // refused as stale with 409.
    if (*action != "load" && *action != "browser-start" && *track != currentTrack())
        return localRoadRefusal(staleTrackMessage, 409);
    if (*action == "load" && !authorised)
        return localRoadRefusal(notAuthorisedMessage, 503);
    if (*action == "browser-start" && !m_engine.track().empty())
        return localRoadRefusal(exclusivePlayingMessage, 409);
    // seek needs a position that json::numberWithin accepts for 0 to 86400.
    if (*action == "seek" && !json::numberWithin(body, "position", 0, 86400))
        return localRoadRefusal(badPositionMessage, 400);
    return std::nullopt;
}

void PlaybackRouting::stop() {
    m_engine.stop();
    m_browserClock.reset();
    m_lyrics.clear();
    takeSnapshot();
}

void PlaybackRouting::registrationLost(bool preserveBrowser) {
    // The browser state is kept only when preserveBrowser is set, the engine is idle and the clock
    // has a track.
    bool keepBrowser =
        preserveBrowser && m_engine.track().empty() && !m_browserClock.track().empty();
    m_engine.stop();
    if (!keepBrowser) {
        m_browserClock.reset();
        m_lyrics.clear();
    }
    // Resampled after stopping, so the state read next shows the engine stopped.
    takeSnapshot();
}

void PlaybackRouting::takeSnapshot() {
    m_state = m_engine.snapshot();
    m_stateSampled = m_clock.uptime();
    m_stateTrack = m_engine.track();
}

} // namespace mirn
