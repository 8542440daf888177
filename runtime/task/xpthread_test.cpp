/*
 * Exercises the xpthread wrapper through its public calls: thread-specific values, creating,
 * signalling, terminating and naming threads. Thread functions write into a struct on the test's
 * stack and set an atomic flag last; the test polls that flag with WaitFor before it judges the
 * other fields. A terminate or wait that joins the thread must come before that struct goes out of
 * scope. The key-table test runs in a child process, because the entries it adds would stay behind
 * for the tests that follow.
 */
#include "runtime/task/xpthread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "runtime/task/task_test_util.h"

namespace {

using korvane::av::testing::LogCapture;
using korvane::av::testing::WaitFor;

TEST(XpThreadTls, NeverUsedKeyIsNullAndValuesArePerThread) {
    EXPECT_EQ(xpthread_getspecific(777001), nullptr);

    // seen_there starts as a non-null address, so the later null check proves that the other
    // thread really read an empty slot.
    int mine = 1, theirs = 2;
    ASSERT_EQ(xpthread_setspecific(777002, &mine), 0);
    void* seen_there = &mine;
    std::thread other([&] {
        seen_there = xpthread_getspecific(777002);
        xpthread_setspecific(777002, &theirs);
    });
    // The join orders the write to seen_there before the read below, so a plain pointer is enough
    // here.
    other.join();
    EXPECT_EQ(seen_there, nullptr);
    EXPECT_EQ(xpthread_getspecific(777002), &mine);
}

TEST(XpThreadTls, NegativeKeyIsRefusedWithErange) {
    errno = 0;
    EXPECT_EQ(xpthread_setspecific(-5, nullptr), ERANGE);
    EXPECT_EQ(errno, ERANGE);
    // Private keys are reachable only through the private setter.
    int value = 3;
    // 0x80000010 has its top bit set and would be negative as an int, so it falls in the range the
    // public setter refuses.
    EXPECT_EQ(xpthread_setspecific_private(0x80000010u, &value), 0);
    EXPECT_EQ(xpthread_getspecific(0x80000010u), &value);
}

// Fills the process-wide key table, so it runs in a child process of its own.
TEST(XpThreadTlsDeathTest, The1025thKeyCannotBeStored) {
    // The threadsafe style makes the child run the test binary again instead of only forking, so
    // threads left by earlier tests cannot disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int stored_before = get_tls4posix()->keys.size();
            int rc = 0;
            unsigned int key = 5000;
            for (; key < 5000 + XPTHREAD_KEYS_MAX + 10; ++key) {
                errno = 0;
                // Keys already stored in the process count towards the limit: with 3 stored
                // before, the first refusal has to come at key 5000 + XPTHREAD_KEYS_MAX - 3.
                rc = xpthread_setspecific(static_cast<int>(key), &rc);
                if (rc != 0) break;
            }
            bool ok = rc == ENOMEM && errno == ENOMEM && get_tls4posix()->keys.size() == XPTHREAD_KEYS_MAX &&
                      static_cast<int>(key - 5000) == XPTHREAD_KEYS_MAX - stored_before &&
                      xpthread_getspecific(5000) == &rc && xpthread_getspecific(key) == nullptr;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(XpThread, NullFunctionIsRefused) {
    errno = 0;
    EXPECT_EQ(xpthread_create(nullptr, nullptr, 1), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(xpthread_terminate(nullptr, 0), EINVAL);
    EXPECT_EQ(xpthread_signaled2(nullptr), EINVAL);
    EXPECT_EQ(xpthread_waitfor(nullptr), EINVAL);
}

TEST(XpThread, ForeignThreadReadsSignaledAsSet) {
    int seen = 0, seen_errno = 0;
    std::thread foreign([&] {
        errno = 0;
        // A thread not made by xpthread_create gets a nonzero answer, so a loop that runs while
        // the result is 0 ends at once there.
        seen = xpthread_signaled();
        seen_errno = errno;
    });
    foreign.join();
    EXPECT_EQ(seen, EINVAL);
    EXPECT_EQ(seen_errno, EINVAL);
}

struct Loop {
    std::atomic<bool> started{false};
    std::atomic<int> first_signaled{-1};
    std::atomic<bool> finished{false};
};

int CooperativeLoop(void* p) {
    auto* loop = static_cast<Loop*>(p);
    // Stored before started, so a test that has seen started can rely on this value; -1 would mean
    // it was never written.
    loop->first_signaled = xpthread_signaled();
    loop->started = true;
    while (xpthread_signaled() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    loop->finished = true;
    return 0;
}

TEST(XpThread, TerminateByOtherEndsTheLoopAndJoins) {
    Loop loop;
    xpthread_t t = xpthread_create(&CooperativeLoop, &loop, 0);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(WaitFor([&] { return loop.started.load(); }));
    EXPECT_EQ(loop.first_signaled.load(), 0);
    EXPECT_EQ(xpthread_terminate(t, -1), 0);
    // Joined: the function has returned by the time terminate does.
    EXPECT_TRUE(loop.finished.load());
}

// The flag is set while the function is still running, which is why the test also waits for
// xpthread_signaled2 before it terminates.
int ReturnAtOnce(void* p) {
    static_cast<std::atomic<bool>*>(p)->store(true);
    return 7;
}

// A thread whose function has already returned is still joined and its record freed (the leak
// checker of the sanitizer build fails the run otherwise).
TEST(XpThread, TerminateAfterTheFunctionReturnedReclaimsTheThread) {
    std::atomic<bool> done{false};
    xpthread_t t = xpthread_create(&ReturnAtOnce, &done, 2);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    ASSERT_TRUE(WaitFor([&] { return xpthread_signaled2(t) == 1; }));
    EXPECT_EQ(xpthread_terminate(t, 1000), 0);
}

TEST(XpThread, TwoTerminatorsBothReturnZero) {
    LogCapture::Get().Clear();
    Loop loop;
    xpthread_t t = xpthread_create(&CooperativeLoop, &loop, 1);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(WaitFor([&] { return loop.started.load(); }));
    // Both start at -1, so a terminator that never stored its result cannot pass for a success.
    int a = -1, b = -1;
    std::thread first([&] { a = xpthread_terminate(t, 2000); });
    std::thread second([&] { b = xpthread_terminate(t, 2000); });
    first.join();
    second.join();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_TRUE(loop.finished.load());
}

struct SelfEnd {
    std::atomic<int> terminate_result{-1};
    std::atomic<int> signaled_after{-1};
    std::atomic<bool> finished{false};
};

int TerminateSelf(void* p) {
    auto* s = static_cast<SelfEnd*>(p);
    // The thread finds its own handle through the reserved key, so nothing has to be passed in
    // from the creator.
    auto* self = static_cast<xpthread_t>(xpthread_getspecific(XPTHREAD_KEY_SELF));
    s->terminate_result = xpthread_terminate(self, -1);
    s->signaled_after = xpthread_signaled();
    // Must stay the last access to s: once the test sees it, the struct on its stack may go away.
    s->finished = true;
    return 0;
}

TEST(XpThread, TerminateSelfReturnsAtOnceAndTheThreadFreesItself) {
    LogCapture::Get().Clear();
    SelfEnd s;
    // The handle is only checked for null and not kept, because the thread frees its own record
    // and the handle must not be used later.
    ASSERT_NE(xpthread_create(&TerminateSelf, &s, 1), nullptr);
    ASSERT_TRUE(WaitFor([&] { return s.finished.load(); }));
    EXPECT_EQ(s.terminate_result.load(), 0);
    EXPECT_EQ(s.signaled_after.load(), 1);
    EXPECT_EQ(LogCapture::Get().Count("thread", "xpthread_terminate try to kill self!!!!"), 1);
    // Give the detached thread time to free its record before the leak check at exit.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

int NameSelf(void* p) {
    auto* out = static_cast<std::pair<std::string, std::string>*>(p);
    static const char kName[] = "sdk_task_httpChannel";
    xpthread_setname(kName);
    out->first = xpthread_getname() ? xpthread_getname() : "";
    char system_name[64] = {};
    pthread_getname_np(pthread_self(), system_name, sizeof(system_name));
    out->second = system_name;
    return 0;
}

// Linux holds a thread name in 16 bytes with the terminator, so 15 of the 20 characters survive in
// the system's copy while xpthread_getname gives all 20.
TEST(XpThread, LongNameIsTruncatedForTheSystemOnly) {
    std::pair<std::string, std::string> names;
    xpthread_t t = xpthread_create(&NameSelf, &names, 1);
    ASSERT_NE(t, nullptr);
    // Waiting first makes the plain strings in names readable without a race; the terminate at the
    // end then reclaims the thread.
    ASSERT_EQ(xpthread_waitfor(t), 0);
    EXPECT_EQ(names.first, "sdk_task_httpChannel");
    EXPECT_EQ(names.second, "sdk_task_httpCh");
    EXPECT_EQ(xpthread_terminate(t, 0), 0);
}

}  // namespace
