#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace mirn {

// What the desktop's media controls show (MPRIS on Linux): the playback status, the current
// track and where it stands, and which buttons work.
struct MediaPlayerState {
    enum class Status { stopped, playing, paused };
    Status status = Status::stopped;
    // Empty without a track.
    std::string trackId;
    std::string title;
    // Each empty when unknown; `artUrl` a "file://" URL of the cover.
    std::string artist;
    std::string album;
    std::string artUrl;
    // The lyric line sung now ("xesam:asText"); empty when there is none.
    std::string lyric;
    std::int64_t lengthMicroseconds = 0;
    std::int64_t positionMicroseconds = 0;
    bool canPlayPause = false;
    bool canGoNext = false;
    bool canGoPrevious = false;
    bool canSeek = false;

    bool operator==(const MediaPlayerState&) const = default;
};

// The requests the media controls pass on. Main thread.
struct MediaPlayerCommands {
    // A transport action: "toggle", "next", "previous" or "stop".
    std::function<void(const std::string& action)> transport;
    // Brings the application's window forward; absent when there is none to show.
    std::function<void()> raise;
    std::function<void()> quit;
};

// The application as a media player on the desktop. Main thread only.
class MediaPlayer {
public:
    virtual ~MediaPlayer() = default;
    // Shows `state`; only what changed is announced.
    virtual void publish(const MediaPlayerState& state) = 0;
};

} // namespace mirn
