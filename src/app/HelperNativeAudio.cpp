// The desktop page's local road: its outputs, its status and its playback commands.
#include "app/Helper.h"
#include "platform/DomainError.h"
#include "platform/MainThread.h"
#include "site/SiteEndpoints.h"

#include <cmath>

namespace mirn {

namespace {
// Longest select value accepted, counted in UTF-8 characters by json::utf8Length.
constexpr std::size_t longestDeviceId = 512;

const char* const closedMessage = "本地音频已关闭。";
const char* const invalidCommandMessage = "本地音频指令无效。";
const char* const badModeMessage = "输出方式无效。";
const char* const badDeviceMessage = "设备编号无效。";

} // namespace

const Json& Helper::capabilities() {
    return SiteLink::capabilities();
}

void Helper::routeCommand(const site::Command& command, PlaybackRouting::Road road) {
    m_playback.route(command, road, origin().origin(), m_site.token());
}

Json Helper::localAudio(const std::string& path, const Json& body) {
    MIRN_ASSERT_MAIN_THREAD();
    // Every local path is refused with 503 when there is no window or the site link is quitting,
    // before the path is looked at.
    if (!m_edition.hasWindow || m_site.quitting())
        return localRoadRefusal(closedMessage, 503);
    if (path == "/api/drive/native/outputs")
        return localOutputs(body);
    if (path == "/api/drive/native/status")
        return localStatus();
    if (path == "/api/drive/native/command")
        return localCommand(body);
    // Any other path gets 400.
    return localRoadRefusal(invalidCommandMessage, 400);
}

Json Helper::localOutputs(const Json& body) {
    auto mode = json::string(body, "mode");
    // mode must be exactly "web" or "native"; a missing mode fails both comparisons.
    if (body.empty() || (mode != "web" && mode != "native"))
        return localRoadRefusal(badModeMessage, 400);
    // "native" works on the engine's exclusive output and "web" on the system output.
    bool exclusive = mode == "native";
    // subscribe is optional. When it is absent, the page's earlier choice stays.
    if (auto subscribe = json::boolean(body, "subscribe"))
        m_pageFollowsOutputs = *subscribe;
    if (body.contains("select")) {
        // A select that is present but not a string is refused, as is one over the length limit.
        // An empty string is allowed.
        auto select = json::string(body, "select");
        if (!select || json::utf8Length(*select) > longestDeviceId)
            return localRoadRefusal(badDeviceMessage, 400);
        try {
            if (exclusive) {
                m_playback.engine().selectOutput(*select);
            } else {
                // In web mode, an empty select leaves the system output alone and stores following
                // the system output as true. A non-empty select sets that output and stores
                // following as false.
                if (!select->empty())
                    AudioDevice::setSystemOutput(*select);
                m_services.defaults.set("radioFollowSystemOutput", select->empty());
            }
        } catch (const DomainError& error) {
            // A DomainError from either setter becomes a 409 with its own text, and the menu is
            // then not refreshed.
            return localRoadRefusal(error.what(), 409);
        }
        refreshMenu();
    }
    // The list for the chosen mode comes back whether or not anything was selected.
    return AudioDevice::outputs(exclusive);
}

Json Helper::localStatus() {
    // Every status read resamples the engine and bumps the version, even if nothing changed. ack
    // and sequence both report the last accepted command number.
    m_playback.takeSnapshot();
    ++m_localStateVersion;
    return Json{{"ok", true},
                {"paired", true},
                {"online", true},
                {"capabilities", capabilities()},
                {"state", m_playback.state()},
                {"ack", m_localSequence},
                {"sequence", m_localSequence},
                {"stateAgeMs", 0},
                {"stateVersion", m_localStateVersion}};
}

Json Helper::localCommand(const Json& body) {
    // A refused command leaves the sequence as it was; only accepted ones take the next number.
    if (auto refusal = m_playback.refusalOf(body, m_site.registered() && m_site.paired()))
        return *refusal;
    ++m_localSequence;
    auto command = site::parseCommand(body);
    command.sequence = m_localSequence;
    // The page road means browser events are not gated on an idle engine, as site ones are.
    routeCommand(command, PlaybackRouting::Road::page);
    // Resampled after routing, so the next status read and the menu line reflect the command.
    m_playback.takeSnapshot();
    updateMenuLyrics();
    return Json{{"ok", true}, {"sequence", m_localSequence}};
}

} // namespace mirn
