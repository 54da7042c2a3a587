#pragma once

#include "platform/Json.h"

#include <string>

namespace mirn {

// The playback engine. FIXME: until libmpv playback lands this engine never opens a player: it
// takes commands, keeps the track they name and reports an idle snapshot with the real shape.
class Engine {
public:
    // Applies a playback command; failures are recorded in the snapshot, never thrown.
    void apply(const Json& command);
    void stop();
    void refreshPlaybackKernel() {}
    // The native state snapshot (14 keys).
    Json snapshot();

    const std::string& track() const { return m_track; }
    const std::string& title() const { return m_title; }

private:
    std::string m_track;
    std::string m_title;
    std::string m_status = "idle";
    bool m_paused = true;
    double m_position = 0;
    std::int64_t m_ack = 0;
};

} // namespace mirn
