/*
 * Checks that isMainThread holds on the test's own thread and is false on a newly started one.
 */
#include "platform/MainThread.h"

#include <gtest/gtest.h>
#include <thread>

namespace mirn {
namespace {

TEST(MainThread, OnlyTheProcessFirstThreadIsTheMainThread) {
    EXPECT_TRUE(isMainThread());
    bool onWorker = true;
    std::thread([&] { onWorker = isMainThread(); }).join();
    EXPECT_FALSE(onWorker);
}

} // namespace
} // namespace mirn
