#include "engine/os/sys_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/os/zoft_log.h"

namespace {

std::mutex g_logMutex;
std::vector<std::string>* g_log = nullptr;
// The external log function is called from every logging thread at once.
void Capture(int, const char*, const char* text) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_log) g_log->push_back(text);
}

bool Logged(const std::vector<std::string>& log, const std::string& text) {
    for (const std::string& line : log) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

struct Counter {
    std::atomic<int> started{0};
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
};

void WaitFor(const std::atomic<int>& value, int n) {
    for (int i = 0; i < 60000 && value.load() < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int CountRun(void* arg) {
    auto* c = static_cast<Counter*>(arg);
    ++c->started;
    while (!c->release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ++c->runs;
}

class Worker : public TE::CSysThread {
public:
    ~Worker() override { SysThread_WaitForExit(); }
    int SysThreadProc() override {
        ran = true;
        return 7;
    }
    std::atomic<bool> ran{false};
};

TEST(CSysThreadTest, RunsFunctionJoinsAndLogs) {
    std::vector<std::string> log;
    g_log = &log;
    TE::CZOFTExtLog::SetLogMethodEx(&Capture);
    {
        TE::CSysThread thread;
        thread.SetThreadName("worker");
        Counter c;
        c.release = true;
        ASSERT_EQ(thread.SysThread_Create(&CountRun, &c), 0);
        EXPECT_TRUE(thread.HasThread());
        // WaitForExit clears the stored function first, so let the thread pick it up before.
        WaitFor(c.runs, 1);
        EXPECT_EQ(thread.SysThread_WaitForExit(), 0);
        EXPECT_FALSE(thread.HasThread());
        EXPECT_TRUE(thread.IsExited());
        EXPECT_EQ(c.runs.load(), 1);
    }
    TE::CZOFTExtLog::SetLogMethodEx(nullptr);
    g_log = nullptr;
    // The thread may end before its creator logs the start, so only the join line has a fixed place.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(Logged(log, "Thread name is xxx *worker*, Create\n"));
    EXPECT_TRUE(Logged(log, "[Warning]Thread name is *worker*, End\n"));
    EXPECT_NE(log[2].find("nErrorCode = 0 name = worker\n"), std::string::npos);
}

TEST(CSysThreadTest, SecondCreateJoinsTheFirstThread) {
    TE::CSysThread thread;
    Counter c;
    ASSERT_EQ(thread.SysThread_Create(&CountRun, &c), 0);
    // The stored function is cleared by the next start, so the first thread must have taken it.
    WaitFor(c.started, 1);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.release = true;
    });
    // Returns only after the first thread ended, so its run is counted before the second starts.
    Counter second;
    second.release = true;
    ASSERT_EQ(thread.SysThread_Create(&CountRun, &second), 0);
    EXPECT_EQ(c.runs.load(), 1);
    WaitFor(second.runs, 1);
    thread.SysThread_WaitForExit();
    EXPECT_EQ(second.runs.load(), 1);
    releaser.join();
}

// Waiting clears the stored function, but a thread already started still runs its body once,
// however soon the wait follows the start.
TEST(CSysThreadTest, AThreadWaitedForAtOnceStillRuns) {
    TE::CSysThread thread;
    Counter c;
    c.release = true;
    for (int round = 1; round <= 50; ++round) {
        ASSERT_EQ(thread.SysThread_Create(&CountRun, &c), 0);
        EXPECT_EQ(thread.SysThread_WaitForExit(), 0);
        ASSERT_EQ(c.runs.load(), round);
    }
}

TEST(CSysThreadTest, DerivedProcAndTypeNameAsDefaultName) {
    Worker worker;
    ASSERT_EQ(worker.SysThread_Create(nullptr, nullptr), 0);
    worker.SysThread_WaitForExit();
    EXPECT_TRUE(worker.ran.load());
    EXPECT_NE(std::string(worker.GetThreadName()).find("Worker"), std::string::npos);
}

// The batch policy applies to the calling thread only, and keeps its nice value (its CPU share).
TEST(CSysThreadTest, BatchPolicyKeepsNiceValueAndStaysOnItsThread) {
    const int callerPolicy = sched_getscheduler(0);
    int rc = -1, policy = -1, niceBefore = 0, niceAfter = 0;
    std::thread worker([&] {
        const pid_t tid = gettid();
        niceBefore = getpriority(PRIO_PROCESS, static_cast<id_t>(tid)) + 2;
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), niceBefore);
        niceBefore = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        rc = TE::CSysThread::SysThread_SetBatchPolicy();
        policy = sched_getscheduler(0);
        niceAfter = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    });
    worker.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(policy, SCHED_BATCH);
    EXPECT_EQ(niceAfter, niceBefore);
    EXPECT_EQ(sched_getscheduler(0), callerPolicy);
}

// A thread at a real-time priority (inherited from the application's audio thread) keeps it: as a
// batch thread it would queue behind every ordinary thread of a busy machine.
TEST(CSysThreadTest, BatchPolicyLeavesARealTimeThreadAsItIs) {
    bool granted = false;
    int rc = -1, policy = -1;
    sched_param after{};
    std::thread worker([&] {
        sched_param param{};
        param.sched_priority = 1;
        granted = pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
        if (!granted) return;
        rc = TE::CSysThread::SysThread_SetBatchPolicy();
        pthread_getschedparam(pthread_self(), &policy, &after);
    });
    worker.join();
    if (!granted) GTEST_SKIP() << "the system grants no real-time priority here";
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(policy, SCHED_RR);
    EXPECT_EQ(after.sched_priority, 1);
}

}  // namespace
