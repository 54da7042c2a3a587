#pragma once

#include "platform/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

// The commands the site queues for the helper (and the page sends it on the local road), as
// typed values: each is read from its JSON once, here, and handed to its one owner.
namespace mirn::site {

// Playback, for the engine.
struct Load {
    std::string track;
    std::string title;
    std::optional<std::string> path;
    std::optional<double> position;
    std::optional<bool> paused;
};
struct Pause {};
struct Resume {};
// `position` is absent when the command's was missing or out of range.
struct Seek {
    std::optional<double> position;
};
struct Stop {};
// An action nobody knows; the engine reports it.
struct UnknownAction {
    std::string action;
};
using Playback = std::variant<Load, Pause, Resume, Seek, Stop, UnknownAction>;

// The lyrics of the playing track, kept as sent: the lyric timeline reads and bounds its lines.
struct Lyrics {
    Json payload;
};

// The browser's own playback, which the lyrics follow while the engine is idle.
struct BrowserStart {
    std::string track;
    std::string title;
    std::string artist;
    std::string album;
    std::string cover;
};
struct BrowserProgress {
    std::optional<std::string> track;
    std::optional<double> position;
    std::optional<double> rate;
    std::optional<double> duration;
    std::optional<double> ageMs;
    std::optional<bool> paused;
    std::optional<bool> waiting;
    std::optional<bool> seeking;
    std::optional<bool> anchor;
    // "local", "event" or anything else (a heartbeat).
    std::string clockMode;
};
struct BrowserStop {
    std::optional<std::string> track;
};

using Action = std::variant<Playback, Lyrics, BrowserStart, BrowserProgress, BrowserStop>;

struct Command {
    // The queue's sequence number, when the command carries one.
    std::optional<std::int64_t> sequence;
    Action action;
};

struct PlaybackCommand {
    std::optional<std::int64_t> sequence;
    Playback playback;
};

// Any object reads as a command; what is not a known action is an UnknownAction.
Command parseCommand(const Json& command);
// The same, for the engine alone: the lyric and browser actions are unknown to it too.
PlaybackCommand parsePlayback(const Json& command);
// The browser actions' fields, whatever the action says.
BrowserStart parseBrowserStart(const Json& command);
BrowserProgress parseBrowserProgress(const Json& command);

} // namespace mirn::site
