#pragma once

#include "platform/MediaPlayer.h"

#include <memory>
#include <string>

namespace mirn {

// The application on the session bus as an MPRIS media player
// ("org.mpris.MediaPlayer2.<identifier>", object "/org/mpris/MediaPlayer2"): the root and the
// Player interfaces, properties read from the last published state, PropertiesChanged for what
// changed and Seeked when the position jumps. The name is released when this object goes.
class MediaPlayerMpris final : public MediaPlayer {
public:
    MediaPlayerMpris(const std::string& identifier, std::string displayName,
                     MediaPlayerCommands commands);
    ~MediaPlayerMpris() override;

    void publish(const MediaPlayerState& state) override;

    // The bus name asked for.
    static std::string busName(const std::string& identifier);

    // The bus side, defined with the D-Bus callbacks that use it.
    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace mirn
