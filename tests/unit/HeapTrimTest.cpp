/*
 * Checks trimHeapPeriodically on the fake queue: the trim runs once at 3 s, then every 60 s (63 s,
 * 123 s, 183 s, so four by 183 s), and stops once the returned handle is reset.
 */
#include "platform/posix/HeapTrim.h"

#include "fakes/FakeMainQueue.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using mirn::testing::FakeMainQueue;

TEST(HeapTrim, FirstAfterStartUpThenAtEachIntervalUntilTheHandleGoes) {
    FakeMainQueue queue;
    int trims = 0;
    auto timer = mirn::trimHeapPeriodically(queue, 3s, 60s, [&] { ++trims; });
    queue.advance(2999ms);
    EXPECT_EQ(trims, 0);
    queue.advance(1ms);
    EXPECT_EQ(trims, 1) << "once start-up has settled";
    queue.advance(59s);
    EXPECT_EQ(trims, 1);
    queue.advance(1s);
    EXPECT_EQ(trims, 2);
    queue.advance(120s);
    EXPECT_EQ(trims, 4);
    timer.reset();
    queue.advance(600s);
    EXPECT_EQ(trims, 4) << "nothing runs once the handle is gone";
}
