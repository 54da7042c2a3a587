/*
 * Tests SerialQueue against a fake main queue. Work items run one at a time, in the order given,
 * off the main queue. Each reply is posted to the main queue rather than called directly, so
 * replies appear only when that queue is drained. Destroying the queue waits for the work already
 * queued.
 */
#include "platform/SerialQueue.h"

#include "fakes/FakeMainQueue.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using mirn::SerialQueue;
using mirn::testing::FakeMainQueue;

TEST(SerialQueue, RunsWorkInOrderOffTheMainThreadAndRepliesOnTheMainQueue) {
    FakeMainQueue mainQueue;
    std::vector<int> replies;
    std::atomic<bool> ranOnMain = false;
    {
        SerialQueue queue("brackel.tavrin.music-library", mainQueue);
        for (int i = 0; i < 20; ++i)
            queue.async(
                [&, i] {
                    // Records whether any item ran on the main queue; once set, the flag stays on.
                    ranOnMain = ranOnMain || mainQueue.isCurrent();
                    return i * i;
                },
                [&](int result) { replies.push_back(result); });
    } // joins after finishing the queued work
    EXPECT_TRUE(replies.empty());
    mainQueue.runUntilIdle();
    ASSERT_EQ(replies.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(replies[i], i * i);
    EXPECT_FALSE(ranOnMain);
}

TEST(SerialQueue, NeverRunsTwoItemsAtOnce) {
    FakeMainQueue mainQueue;
    std::atomic<int> inside = 0;
    std::atomic<int> most = 0;
    {
        SerialQueue queue("brackel.tavrin.local-file", mainQueue);
        for (int i = 0; i < 50; ++i)
            queue.async([&] {
                // inside counts the items running right now; if two ever overlapped, the yield
                // gives the second a chance to push most above 1.
                int now = ++inside;
                most = std::max(most.load(), now);
                std::this_thread::yield();
                --inside;
            });
    }
    EXPECT_EQ(most, 1);
}
