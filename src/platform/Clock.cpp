/*
 * One SystemClock, created on first use, serves every caller of systemClock. It reads uptime from
 * steady_clock and dates from system_clock.
 */
#include "platform/Clock.h"

namespace mirn {

namespace {
class SystemClock final : public Clock {
public:
    Uptime uptime() const override { return std::chrono::steady_clock::now(); }
    Date now() const override { return std::chrono::system_clock::now(); }
};
} // namespace

Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

} // namespace mirn
