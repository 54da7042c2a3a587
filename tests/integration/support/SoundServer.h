#pragma once

#include "Command.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace mirn::testing {

// The hermetic environment's sound server, upset on purpose: "start", "stop", "kill", "pause",
// "resume", "add-output NAME DESCRIPTION", "remove-output NAME", "make-default NAME" (which
// returns once the server reports it) (tools/hermetic/sound-server).
inline void soundServer(const std::string& command) {
    const char* control = std::getenv("MIRN_SOUND_CONTROL");
    ASSERT_TRUE(control) << "runs inside hermetic-run";
    ASSERT_EQ(std::system((std::string(control) + " " + command).c_str()), 0) << command;
}

// The server's default output (pactl's own "get-default-sink" is not in every server).
inline std::string defaultSink() {
    return commandOutput("pactl info | sed -n 's/^Default Sink: //p'");
}

// Puts the server back as the environment started it, whatever a test did to it.
inline void restoreSoundServer() {
    soundServer("resume");
    if (std::system("pactl info >/dev/null 2>&1") != 0)
        soundServer("start");
}

} // namespace mirn::testing
