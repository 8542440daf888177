/*
 * Checks nesting, exclusion and sharing of the three locks. Where a result depends on which thread
 * asks, a short-lived thread makes the attempt and is joined at once, so timing does not affect
 * the outcome.
 */
#include "engine/os/sys_lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace {

TEST(CSysLockTest, RecursiveAndBusyForOtherThreads) {
    TE::CSysLock lock;
    ASSERT_EQ(lock.Acquire(), 0);
    ASSERT_EQ(lock.TryAcquire(), 0);  // same thread nests
    int otherResult = 0;
    std::thread([&] { otherResult = lock.TryAcquire(); }).join();
    EXPECT_EQ(otherResult, EBUSY);
    // Two acquisitions need two releases; after only one, the other thread would still get EBUSY.
    EXPECT_EQ(lock.Release(), 0);
    EXPECT_EQ(lock.Release(), 0);
    std::thread([&] {
        otherResult = lock.TryAcquire();
        if (otherResult == 0) lock.Release();
    }).join();
    EXPECT_EQ(otherResult, 0);
}

TEST(CSysSpinLockTest, TryAcquireIsNotRecursive) {
    TE::CSysSpinLock lock;
    EXPECT_EQ(lock.TryAcquire(), 0);
    EXPECT_EQ(lock.TryAcquire(), -1);
    EXPECT_EQ(lock.Release(), 0);
    EXPECT_EQ(lock.TryAcquire(), 0);
    lock.Release();
}

TEST(CSysSpinLockTest, GuardsCounterAcrossThreads) {
    TE::CSysSpinLock lock;
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            TE::CSysAutoLock guard(&lock);
            // The counter is a plain long, so without exclusion increments could be lost and the
            // total fall short of 2 * 20000 = 40000.
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
}

TEST(CSysRWLockTest, ReadersShareWritersExclude) {
    TE::CSysRWLock lock;
    {
        TE::CSysAutoLockRD reader(&lock);
        int rd = -1, wr = -1;
        std::thread([&] {
            rd = lock.TryAcquireRD();
            // The second read hold must go before the write attempt, so that the EBUSY below is
            // due to the main thread's reader alone.
            if (rd == 0) lock.Release();
            wr = lock.TryAcquireWR();
            if (wr == 0) lock.Release();
        }).join();
        EXPECT_EQ(rd, 0);
        EXPECT_EQ(wr, EBUSY);
    }
    EXPECT_EQ(lock.TryAcquireWR(), 0);
    int rd = -1;
    std::thread([&] { rd = lock.TryAcquireRD(); }).join();
    EXPECT_EQ(rd, EBUSY);
    lock.Release();
}

}  // namespace
