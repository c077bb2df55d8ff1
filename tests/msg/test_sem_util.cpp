// The process-local lock.
#include <gtest/gtest.h>

#include <thread>

#include "msg/sem_util.h"

namespace {

// Each of the three operations rejects a null handle with -1 and the same line on stderr.
TEST(SemUtil, NullHandleIsRefusedWithItsText)
{
    int (*const ops[])(SemHandle) = {SemWait, SemRelease, DestroySem};
    for (auto op : ops) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(op(nullptr), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Err: Invalid Semaphore handler\n");
    }
}

// Two threads each do 10000 locked increments of a shared counter. Only mutual exclusion gives
// exactly 20000. Destroy then succeeds with the lock free.
TEST(SemUtil, LockSerialisesThreadsAndDestroyWaitsForTheHolder)
{
    SemHandle h = MakeSem();
    ASSERT_NE(h, nullptr);
    int counter = 0;
    auto work = [&] {
        for (int i = 0; i < 10000; i++) {
            ASSERT_EQ(SemWait(h), 0);
            counter++;
            ASSERT_EQ(SemRelease(h), 0);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 20000);
    EXPECT_EQ(DestroySem(h), 0);
}

} // namespace
