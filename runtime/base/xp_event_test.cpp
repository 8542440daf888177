/*
 * Events, locks, the tick counter, the sleep and the random numbers are exercised together. The
 * event tests use real threads and short sleeps, so their timing limits leave slack for a busy
 * machine. The lock test stays on one thread and relies on the try calls to show that a lock is
 * held without blocking.
 */
#include "runtime/base/xp_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "runtime/base/xp_lock.h"
#include "runtime/base/xp_rand.h"
#include "runtime/base/xp_time.h"

namespace {

TEST(XpEvent, AutoResetReleasesOneWaiter) {
    xpevent_t e = xpevent_create(0, 0);
    ASSERT_NE(e, nullptr);
    std::atomic<int> released{0};
    std::thread a([&] {
        if (xpevent_timedwait(e, 5000) == 0) ++released;
    });
    std::thread b([&] {
        if (xpevent_timedwait(e, 5000) == 0) ++released;
    });
    // Gives both threads time to start waiting. A late one would still find the flag set, so the
    // release is not lost.
    vyx_xp_msleep(50);
    xpevent_signal(e);
    // Wait for the one release, then check the flag was consumed and the second waiter still waits.
    for (int i = 0; i < 500 && released.load() == 0; ++i) vyx_xp_msleep(10);
    vyx_xp_msleep(50);
    EXPECT_EQ(released.load(), 1);
    EXPECT_EQ(xpevent_issignaled(e), 0);
    // The first signal was used up, so the remaining thread needs its own before both joins can
    // finish.
    xpevent_signal(e);
    a.join();
    b.join();
    EXPECT_EQ(released.load(), 2);
    EXPECT_EQ(xpevent_destory(e), 0);
}

TEST(XpEvent, ManualResetStaysSetUntilReset) {
    xpevent_t e = xpevent_create(1, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(xpevent_wait(e), 0);
    // A zero timeout succeeds because the wait before it left the manual-reset flag set.
    EXPECT_EQ(xpevent_timedwait(e, 0), 0);
    EXPECT_EQ(xpevent_issignaled(e), 1);
    xpevent_reset(e);
    uint64_t start = xp_gettickcount();
    EXPECT_EQ(xpevent_timedwait(e, 60), ETIMEDOUT);
    // Ten milliseconds below the requested 60 allow for coarse clock ticks.
    EXPECT_GE(xp_gettickcount() - start, 50u);
    xpevent_destory(e);
}

TEST(XpEvent, NullArgumentsAreRefused) {
    errno = 0;
    EXPECT_EQ(xpevent_signal(nullptr), 22);
    EXPECT_EQ(errno, 22);
    EXPECT_EQ(xpevent_wait(nullptr), 22);
    EXPECT_EQ(xplock_lock(nullptr), 22);
    EXPECT_EQ(xprwlock_rdlock(nullptr), 22);
    EXPECT_EQ(xplock_init(nullptr), nullptr);
}

TEST(XpLock, MutexAndReadWriteLock) {
    xplock_t m;
    ASSERT_EQ(xplock_init(&m), &m);
    EXPECT_EQ(xplock_lock(&m), 0);
    // Even the owning thread gets EBUSY here, where a plain lock would block on itself.
    EXPECT_EQ(xplock_trylock(&m), EBUSY);
    EXPECT_EQ(xplock_unlock(&m), 0);
    EXPECT_EQ(xplock_destroy(&m), 0);

    xprwlock_t* l = xprwlock_alloc();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(xprwlock_rdlock(l), 0);
    EXPECT_EQ(xprwlock_tryrdlock(l), 0);
    // Two read holds coexist but keep a writer out; each needs its own unlock before wrlock below
    // can succeed.
    EXPECT_EQ(xprwlock_tryrwlock(l), EBUSY);
    xprwlock_unlock(l);
    xprwlock_unlock(l);
    EXPECT_EQ(xprwlock_wrlock(l), 0);
    xprwlock_unlock(l);
    EXPECT_EQ(xprwlock_destroy(l), 0);
}

TEST(XpTime, ClockAndRandomRanges) {
    uint64_t t0 = xp_gettickcount();
    vyx_xp_msleep(20);
    EXPECT_GE(xp_gettickcount() - t0, 15u);
    struct timeval tv;
    ASSERT_EQ(vyx_xp_gettimeofday(&tv), 0);
    EXPECT_LT(tv.tv_usec, 1000000);
    bool varied = false;
    int first = xp_rand();
    for (int i = 0; i < 100; ++i) {
        int r = xp_rand();
        EXPECT_GE(r, 0);
        EXPECT_LE(r, 32767);
        // One draw out of 100 that differs from the first is enough, which rules out a constant
        // generator.
        varied |= r != first;
    }
    EXPECT_TRUE(varied);
}

}  // namespace
