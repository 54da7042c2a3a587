/*
 * Runs MainQueueGLib against a real GLib main loop. Work posted from another thread must run on
 * the test's thread in posting order, and timers must stop once their handle is released, even
 * from inside their own callback. runLoopUntil spins the loop until a condition holds or a time
 * limit passes.
 */
#include "platform/glib/MainQueueGLib.h"

#include "support/RunLoop.h"

#include <atomic>
#include <glib.h>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

using mirn::testing::runLoopUntil;

TEST(MainQueueGLib, PostsFromOtherThreadsRunOnTheMainThreadInOrder) {
    mirn::MainQueueGLib queue;
    std::vector<int> ran;
    std::atomic<bool> wrongThread = false;
    std::thread worker([&] {
        EXPECT_FALSE(queue.isCurrent());
        for (int i = 0; i < 100; ++i)
            queue.post([&, i] {
                wrongThread = wrongThread || !queue.isCurrent();
                ran.push_back(i);
            });
    });
    // Joining first queues all 100 posts before the loop runs, so the order checked is the
    // queue's, not a race with the worker.
    worker.join();
    ASSERT_TRUE(runLoopUntil([&] { return ran.size() == 100; }, 2s));
    EXPECT_FALSE(wrongThread);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(ran[i], i);
}

TEST(MainQueueGLib, RepeatingTimerKeepsFiringUntilItsHandleGoes) {
    mirn::MainQueueGLib queue;
    int ticks = 0;
    auto timer = queue.startTimer(5ms, true, [&] { ++ticks; });
    ASSERT_TRUE(runLoopUntil([&] { return ticks >= 3; }, 2s));
    timer.reset();
    int stoppedAt = ticks;
    bool later = false;
    // The later post gives the stopped 5 ms timer six periods to fire again; any tick after reset
    // would show up here.
    queue.postAfter(30ms, [&] { later = true; });
    ASSERT_TRUE(runLoopUntil([&] { return later; }, 2s));
    EXPECT_EQ(ticks, stoppedAt);
}

TEST(MainQueueGLib, TimerMayDropItselfWhileFiring) {
    mirn::MainQueueGLib queue;
    int ticks = 0;
    std::unique_ptr<mirn::Timer> timer;
    timer = queue.startTimer(1ms, true, [&] {
        ++ticks;
        // Dropping the handle inside its own callback must stop further ticks without faulting, so
        // exactly one is counted.
        timer.reset();
    });
    bool later = false;
    queue.postAfter(30ms, [&] { later = true; });
    ASSERT_TRUE(runLoopUntil([&] { return later; }, 2s));
    EXPECT_EQ(ticks, 1);
}
