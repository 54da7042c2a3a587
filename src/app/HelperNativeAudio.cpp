// Playback and lyric commands from the site's queue and from the desktop page.
#include "app/Helper.h"
#include "platform/DomainError.h"
#include "platform/MainThread.h"
#include "platform/Overloaded.h"
#include "site/SiteEndpoints.h"

#include <cmath>

namespace mirn {

namespace {
constexpr std::size_t longestTrackId = 160;
constexpr std::size_t longestDeviceId = 512;

const char* const closedMessage = "本地音频已关闭。";
const char* const invalidCommandMessage = "本地音频指令无效。";
const char* const staleTrackMessage = "曲目已切换，忽略过期指令。";
const char* const notAuthorisedMessage = "音源授权尚未完成，请稍后重新请求歌曲。";
const char* const exclusivePlayingMessage = "请先停止独占播放。";
const char* const badPositionMessage = "定位时间无效。";
const char* const badModeMessage = "输出方式无效。";
const char* const badDeviceMessage = "设备编号无效。";

Json failure(const std::string& message, int status) {
    return Json{{"error", message}, {"status", status}};
}

bool isLocalAction(const std::string& action) {
    for (const char* known : {"lyrics", "browser-start", "browser-progress", "browser-stop", "load",
                              "pause", "resume", "seek", "stop"})
        if (action == known)
            return true;
    return false;
}
} // namespace

const Json& Helper::capabilities() {
    return SiteLink::capabilities();
}

std::string Helper::currentTrack() const {
    return !m_engine.track().empty() ? m_engine.track() : m_browserClock.track();
}

double Helper::uptimeSeconds() const {
    return uptimeInSeconds(uptime());
}

// One routing path for both roads. Commands from the site's queue guard the browser events
// here; the page's commands were already checked against the current track and the engine
// (refusalOf), and their browser clock runs on local time.
void Helper::routeCommand(const site::Command& command, CommandRoad road) {
    bool fromSite = road == CommandRoad::site;
    bool engineIdle = m_engine.track().empty();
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
                if (!fromSite) {
                    progress.clockMode = "local";
                    progress.ageMs = 0;
                }
                if (!fromSite || engineIdle)
                    m_browserClock.accept(progress, uptimeSeconds());
            },
            [&](const site::BrowserStop& stop) {
                if (!fromSite || stop.track == m_browserClock.track()) {
                    m_browserClock.reset();
                    if (!fromSite || engineIdle)
                        m_lyrics.clear();
                }
            },
            [&](const site::Playback& playback) {
                applyToEngine({command.sequence, playback});
            },
        },
        command.action);
}

void Helper::applyToEngine(const site::PlaybackCommand& command) {
    if (std::holds_alternative<site::Load>(command.playback) ||
        std::holds_alternative<site::Stop>(command.playback)) {
        m_lyrics.clear();
        m_browserClock.reset();
    }
    m_engine.apply(command, origin().origin(), m_site.token());
}

Json Helper::localAudio(const std::string& path, const Json& body) {
    MIRN_ASSERT_MAIN_THREAD();
    if (!m_edition.hasWindow || m_site.quitting())
        return failure(closedMessage, 503);
    if (path == "/api/drive/native/outputs")
        return localOutputs(body);
    if (path == "/api/drive/native/status")
        return localStatus();
    if (path == "/api/drive/native/command")
        return localCommand(body);
    return failure(invalidCommandMessage, 400);
}

Json Helper::localOutputs(const Json& body) {
    auto mode = json::string(body, "mode");
    if (body.empty() || (mode != "web" && mode != "native"))
        return failure(badModeMessage, 400);
    bool exclusive = mode == "native";
    if (auto subscribe = json::boolean(body, "subscribe"))
        m_pageFollowsOutputs = *subscribe;
    if (body.contains("select")) {
        auto select = json::string(body, "select");
        if (!select || json::utf8Length(*select) > longestDeviceId)
            return failure(badDeviceMessage, 400);
        try {
            if (exclusive) {
                m_engine.selectOutput(*select);
            } else {
                if (!select->empty())
                    AudioDevice::setSystemOutput(*select);
                m_services.defaults.set("radioFollowSystemOutput", select->empty());
            }
        } catch (const DomainError& error) {
            return failure(error.what(), 409);
        }
        refreshMenu();
    }
    return AudioDevice::outputs(exclusive);
}

Json Helper::localStatus() {
    takeSnapshot();
    ++m_localStateVersion;
    return Json{{"ok", true},
                {"paired", true},
                {"online", true},
                {"capabilities", capabilities()},
                {"state", m_state},
                {"ack", m_localSequence},
                {"sequence", m_localSequence},
                {"stateAgeMs", 0},
                {"stateVersion", m_localStateVersion}};
}

std::optional<Json> Helper::refusalOf(const Json& body) const {
    auto action = json::string(body, "action");
    if (body.empty() || !action || !isLocalAction(*action))
        return failure(invalidCommandMessage, 400);
    auto track = json::string(body, "track");
    if (!track || track->empty() || json::utf8Length(*track) > longestTrackId)
        return failure(invalidCommandMessage, 400);
    if (*action != "load" && *action != "browser-start" && *track != currentTrack())
        return failure(staleTrackMessage, 409);
    if (*action == "load" && (!m_site.registered() || !m_site.paired()))
        return failure(notAuthorisedMessage, 503);
    if (*action == "browser-start" && !m_engine.track().empty())
        return failure(exclusivePlayingMessage, 409);
    if (*action == "seek" && !json::numberWithin(body, "position", 0, 86400))
        return failure(badPositionMessage, 400);
    return std::nullopt;
}

Json Helper::localCommand(const Json& body) {
    if (auto refusal = refusalOf(body))
        return *refusal;
    ++m_localSequence;
    auto command = site::parseCommand(body);
    command.sequence = m_localSequence;
    routeCommand(command, CommandRoad::page);
    takeSnapshot();
    updateMenuLyrics();
    return Json{{"ok", true}, {"sequence", m_localSequence}};
}

void Helper::takeSnapshot() {
    m_state = m_engine.snapshot();
    m_stateSampled = uptime();
    m_stateTrack = m_engine.track();
}

} // namespace mirn
