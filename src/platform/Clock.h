#pragma once

#include <chrono>

namespace mirn {

using Uptime = std::chrono::steady_clock::time_point;
using Date = std::chrono::system_clock::time_point;
using Seconds = std::chrono::duration<double>;

// Two readings the core needs: the monotonic uptime clock for deadlines, lyric positions and
// throttles, and wall-clock dates for pacing against the site.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Uptime uptime() const = 0;
    virtual Date now() const = 0;
};

// The process's real clocks.
Clock& systemClock();

// Seconds of system uptime at a monotonic reading, for values the wire or the core keeps as
// doubles. Not a date: the uptime clock starts at boot.
inline double uptimeInSeconds(Uptime t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// A span in the wall clock's own units.
inline Date::duration toDateDuration(Seconds span) {
    return std::chrono::duration_cast<Date::duration>(span);
}

} // namespace mirn
