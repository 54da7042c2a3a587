/*
 * Tests the fake main queue that other unit tests drive. Posted tasks wait for runUntilIdle and
 * run first in, first out. Delayed tasks and timers fire only as advance moves time, and a timer
 * lives only while its handle does. Uptime and the wall clock move together under advance, but
 * setDate moves only the wall clock.
 */
#include "fakes/FakeMainQueue.h"

#include <gtest/gtest.h>
#include <vector>

using namespace std::chrono_literals;
using mirn::testing::FakeMainQueue;

TEST(FakeMainQueue, PostedTasksRunInOrderOnlyWhenTheQueueRuns) {
    FakeMainQueue queue;
    std::vector<int> ran;
    queue.post([&] { ran.push_back(1); });
    queue.post([&] {
        ran.push_back(2);
        // Posted while the queue runs, this lands after task 3 yet still runs within the same
        // runUntilIdle.
        queue.post([&] { ran.push_back(4); });
    });
    queue.post([&] { ran.push_back(3); });
    EXPECT_TRUE(ran.empty());
    queue.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

TEST(FakeMainQueue, DelayedTasksRunWhenTheirTimeComesAndMoveBothClocks) {
    FakeMainQueue queue;
    auto startUptime = queue.uptime();
    auto startDate = queue.now();
    std::vector<std::pair<int, mirn::Uptime>> ran;
    queue.postAfter(3000ms, [&] { ran.push_back({3, queue.uptime()}); });
    queue.postAfter(800ms, [&] { ran.push_back({1, queue.uptime()}); });
    // Tasks fire by due time, not by posting order. Each sees uptime at its own deadline, so the 3
    // s task records 3000 ms even though the 5 s advance ends at 5800 ms.
    queue.advance(799ms);
    EXPECT_TRUE(ran.empty());
    queue.advance(1ms);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].second - startUptime, 800ms);
    queue.advance(5s);
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[1].second - startUptime, 3000ms);
    EXPECT_EQ(queue.uptime() - startUptime, 5800ms);
    EXPECT_EQ(queue.now() - startDate, 5800ms);
}

TEST(FakeMainQueue, RepeatingTimerFiresEveryIntervalUntilInvalidated) {
    FakeMainQueue queue;
    int ticks = 0;
    // Four full 250 ms intervals fit in 1 s; the extra 125 ms is only half an interval, so it adds
    // no tick.
    auto timer = queue.startTimer(250ms, true, [&] { ++ticks; });
    queue.advance(1s);
    EXPECT_EQ(ticks, 4);
    queue.advance(125ms);
    EXPECT_EQ(ticks, 4);
    timer->invalidate();
    EXPECT_FALSE(timer->isValid());
    queue.advance(10s);
    EXPECT_EQ(ticks, 4);
}

TEST(FakeMainQueue, DestroyingTheHandleStopsTheTimerAndATimerMayStopItself) {
    FakeMainQueue queue;
    int ticks = 0;
    std::unique_ptr<mirn::Timer> timer;
    // The callback resets its own handle on the third tick, and the timer then fires no more.
    timer = queue.startTimer(100ms, true, [&] {
        if (++ticks == 3)
            timer.reset();
    });
    queue.advance(1s);
    EXPECT_EQ(ticks, 3);

    int other = 0;
    queue.startTimer(100ms, true, [&] { ++other; }); // handle dropped at once
    queue.advance(1s);
    EXPECT_EQ(other, 0);
}

TEST(FakeMainQueue, OneShotTimerFiresOnce) {
    FakeMainQueue queue;
    int fired = 0;
    // A non-repeating timer fires once within 10 s and then reports itself invalid.
    auto timer = queue.startTimer(3s, false, [&] { ++fired; });
    queue.advance(10s);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->isValid());
}

TEST(FakeMainQueue, WallClockMayJumpWithoutMovingUptime) {
    FakeMainQueue queue;
    auto uptime = queue.uptime();
    queue.setDate(queue.now() - std::chrono::hours(24));
    EXPECT_EQ(queue.uptime(), uptime);
}
