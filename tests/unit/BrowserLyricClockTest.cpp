/*
 * Drives one BrowserLyricClock through scripted start, accept, reset and read steps, each with an
 * explicit time in seconds, and checks the position each read gives. Three behaviours appear,
 * picked by the report's clockMode: a heartbeat mode with no clockMode, an event mode with
 * anchors, and a local mode. Reports for another track, or with positions out of range, leave the
 * clock as it was.
 */
#include "lyrics/BrowserLyricClock.h"

#include <gtest/gtest.h>

namespace mirn {
namespace {

// One clock driven through a script of steps; each step either starts, accepts, resets or reads.
struct Step {
    // kind picks the clock call for the step. now is the time passed to accept and read, and start
    // ignores it.
    enum Kind { start, accept, reset, read } kind;
    double now = 0;
    Json payload = Json::object();
    // Left empty, the read must give no value at all. note labels the failure message.
    std::optional<double> expected = std::nullopt;
    const char* note = "";
};

// A single clock serves the whole script, so each step sees the state left by the steps before it.
void play(const std::vector<Step>& script) {
    BrowserLyricClock clock;
    for (const auto& step : script) {
        switch (step.kind) {
        case Step::start:
            clock.start(step.payload);
            break;
        case Step::accept:
            clock.accept(step.payload, step.now);
            break;
        case Step::reset:
            clock.reset();
            break;
        case Step::read: {
            auto value = clock.read(step.now);
            if (step.expected) {
                // ASSERT ends the script at the first missing value, because the later steps
                // depend on it.
                ASSERT_TRUE(value) << step.note << " at " << step.now;
                EXPECT_NEAR(*value, *step.expected, 0.001) << step.note << " at " << step.now;
            } else {
                // The streamed message is only built when the check fails, which is exactly when
                // value holds something, so the dereference only runs then.
                EXPECT_FALSE(value) << step.note << " at " << step.now << " gave " << *value;
            }
            break;
        }
        }
    }
}

// Heartbeat mode. The report at 100 says position 10 and is 500 ms old, so at 101 the clock reads
// 10 + 1 + 0.5 = 11.5. At 110 the uncapped value would be 20.5, but the clock stops at 10 + 6 =
// 16. At 116 it gives nothing. A paused report holds its position, a backward seek is taken at
// once, and a reset clears everything.
TEST(BrowserLyricClockTest, HeartbeatModeExtrapolatesBrieflyAndGoesStale) {
    play({
        {Step::start, 0, {{"track", "web"}}},
        {Step::read, 100, {}, std::nullopt, "no report yet"},
        {Step::accept,
         100,
         {{"track", "web"},
          {"position", 10},
          {"duration", 100},
          {"paused", false},
          {"ageMs", 500}}},
        {Step::read, 101, {}, 11.5, "age made up for"},
        {Step::read, 110, {}, 16, "at most 6 s past the page's sample"},
        {Step::read, 116, {}, std::nullopt, "stale"},
        {Step::accept, 120, {{"track", "web"}, {"position", 20}, {"paused", true}}},
        {Step::read, 123, {}, 20, "paused"},
        {Step::accept,
         124,
         {{"track", "web"}, {"position", 2}, {"paused", false}, {"seeking", true}}},
        {Step::read, 125, {}, 2, "backward seek taken at once, still while seeking"},
        {Step::accept, 125, {{"track", "old"}, {"position", 88}, {"paused", false}}},
        {Step::read, 126, {}, 2, "another track's report is ignored"},
        {Step::accept, 126, {{"track", "web"}, {"position", 86401}, {"paused", false}}},
        {Step::read, 126, {}, 2, "a position out of range is ignored"},
        {Step::reset},
        {Step::read, 126, {}, std::nullopt, "reset"},
    });
}

// Event mode. The anchor at 200 with position 10 reads 22 at 212 and 54 at 244, with no 6-second
// cap, but nothing at 245, 45 s after the anchor. The non-anchor report at 260 says 30.4 while the
// clock expects 30, so the clock keeps 30 and blends in the 0.4 by 262 (30 + 2 + 0.4 = 32.4). A
// report without "paused" holds its position.
TEST(BrowserLyricClockTest, EventModeHasGraceAndSmoothsSmallDrift) {
    play({
        {Step::start, 0, {{"track", "events"}}},
        {Step::accept,
         200,
         {{"track", "events"},
          {"position", 10},
          {"duration", 100},
          {"paused", false},
          {"clockMode", "event"},
          {"anchor", true}}},
        {Step::read, 212, {}, 22},
        {Step::read, 244, {}, 54, "no 6-second cap"},
        {Step::read, 245, {}, std::nullopt, "45-second grace"},
        {Step::accept,
         250,
         {{"track", "events"},
          {"position", 20},
          {"paused", false},
          {"clockMode", "event"},
          {"anchor", true}}},
        {Step::accept,
         260,
         {{"track", "events"},
          {"position", 30.4},
          {"paused", false},
          {"clockMode", "event"},
          {"anchor", false}}},
        {Step::read, 260, {}, 30, "no jump"},
        {Step::read, 262, {}, 32.4, "drift blended in over 2 s"},
        {Step::accept,
         265,
         {{"track", "events"},
          {"position", 4},
          {"paused", true},
          {"clockMode", "event"},
          {"anchor", true}}},
        {Step::read, 280, {}, 4, "paused event holds"},
        {Step::accept, 281, {{"track", "events"}, {"position", 5}}},
        {Step::read, 290, {}, 5, "without \"paused\" the clock does not move"},
    });
}

// Local mode. Position 1 at time 10 reads 61 at 70. An hour later it is only capped at the
// 180-second duration and never becomes empty.
TEST(BrowserLyricClockTest, LocalModeNeverGoesStale) {
    play({
        {Step::start, 0, {{"track", "background"}}},
        {Step::accept,
         10,
         {{"track", "background"},
          {"position", 1},
          {"duration", 180},
          {"paused", false},
          {"clockMode", "local"}}},
        {Step::read, 70, {}, 61},
        {Step::read, 3610, {}, 180, "an hour later, capped at the duration"},
    });
}

} // namespace
} // namespace mirn
