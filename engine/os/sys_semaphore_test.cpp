/*
 * Checks that signals are counted, that timed waits expire and that a second thread can wake a
 * waiter, for the semaphore and the event built on it. Waits for another thread have a 60-second
 * limit, so a lost signal fails the test instead of hanging it.
 */
#include "engine/os/sys_semaphore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(CZOFTSysSemaphoreTest, ZeroTimeoutOnUnsignalledReturnsOne) {
    TE::CZOFTSysSemaphore sem;
    EXPECT_EQ(sem.Acquire(0), 1);
}

TEST(CZOFTSysSemaphoreTest, SignalsAreCounted) {
    TE::CZOFTSysSemaphore sem;
    EXPECT_EQ(sem.Signal(), 0);
    EXPECT_EQ(sem.Signal(), 0);
    EXPECT_EQ(sem.Acquire(0), 0);
    EXPECT_EQ(sem.Acquire(), 0);
    // Two signals met two successful waits, so the count is 0 again.
    EXPECT_EQ(sem.Acquire(0), 1);
}

TEST(CZOFTSysSemaphoreTest, TimedWaitTimesOutThenWakesOnSignal) {
    TE::CZOFTSysSemaphore sem;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sem.Acquire(30), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));

    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sem.Signal();
    });
    EXPECT_EQ(sem.Acquire(60000), 0);
    signaller.join();
}

TEST(CSysEventTest, SetWakesWaiter) {
    TE::CSysEvent event;
    EXPECT_EQ(event.Wait(0), 1);
    std::thread setter([&] { event.Set(); });
    EXPECT_EQ(event.Wait(60000), 0);
    setter.join();
}

}  // namespace
