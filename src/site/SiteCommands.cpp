/*
 * Turns one command object into a typed value. parseCommand reads the sequence and the action,
 * sends lyrics and the three browser actions to their own types, and routes everything else
 * through playbackOf. parsePlayback routes every action through playbackOf, so there the lyric and
 * browser actions come out as UnknownAction. Missing fields stay absent or become empty strings,
 * and an unknown action never throws.
 */
#include "site/SiteCommands.h"

namespace mirn::site {
namespace {

// Upper bound for a seek position; a seek outside 0 to this value carries no position.
constexpr double longestPosition = 86400;

// Matches the five playback actions and yields nullopt for any other, which playbackOf wraps. A
// load's track and title fall back to empty strings, while its other fields stay absent when
// missing.
std::optional<Playback> knownPlaybackOf(const std::string& action, const Json& command) {
    if (action == "load")
        return Load{json::string(command, "track").value_or(""),
                    json::string(command, "title").value_or(""), json::string(command, "path"),
                    json::finiteNumber(command, "position"), json::boolean(command, "paused")};
    if (action == "pause")
        return Pause{};
    if (action == "resume")
        return Resume{};
    if (action == "seek")
        return Seek{json::numberWithin(command, "position", 0, longestPosition)};
    if (action == "stop")
        return Stop{};
    return std::nullopt;
}

Playback playbackOf(const std::string& action, const Json& command) {
    auto playback = knownPlaybackOf(action, command);
    // For example, action "skip" gives UnknownAction{"skip"}, and a missing action reads as "" and
    // gives UnknownAction{""}.
    return playback ? std::move(*playback) : Playback{UnknownAction{action}};
}

} // namespace

BrowserStart parseBrowserStart(const Json& command) {
    auto text = [&](const char* key) { return json::string(command, key).value_or(""); };
    return {text("track"), text("title"), text("artist"), text("album"), text("cover")};
}

BrowserProgress parseBrowserProgress(const Json& command) {
    return {json::string(command, "track"),       json::finiteNumber(command, "position"),
            json::finiteNumber(command, "rate"),  json::finiteNumber(command, "duration"),
            json::finiteNumber(command, "ageMs"), json::boolean(command, "paused"),
            json::boolean(command, "waiting"),    json::boolean(command, "seeking"),
            json::boolean(command, "anchor"),     json::string(command, "clockMode").value_or("")};
}

Command parseCommand(const Json& command) {
    auto sequence = json::integer(command, "sequence");
    auto action = json::string(command, "action").value_or("");
    // These four are tested before the playback actions, so here they never reach playbackOf.
    if (action == "lyrics")
        return {sequence, Lyrics{command}};
    if (action == "browser-start")
        return {sequence, parseBrowserStart(command)};
    if (action == "browser-progress")
        return {sequence, parseBrowserProgress(command)};
    if (action == "browser-stop")
        return {sequence, BrowserStop{json::string(command, "track")}};
    return {sequence, playbackOf(action, command)};
}

PlaybackCommand parsePlayback(const Json& command) {
    return {json::integer(command, "sequence"),
            playbackOf(json::string(command, "action").value_or(""), command)};
}

} // namespace mirn::site
