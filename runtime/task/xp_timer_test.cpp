/*
 * Checks timers by running a real task and a recording timer against the clock. RunOn pushes work
 * to the task and blocks until it has run; OnTask uses that to destroy single-thread timers on the
 * right thread, and Recorder keeps the firings under a lock for the test thread to count. WaitFor
 * covers firings that must come, while fixed sleeps give unwanted ones time to show. The fixture
 * starts a fresh task for each test and stops it afterwards.
 */
#include "runtime/task/xp_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/base/xp_time.h"
#include "runtime/task/task_test_util.h"
#include "runtime/task/xp_task_base.h"

namespace {

using korvane::av::CXPTaskBase;
using korvane::av::CXPTimer;
using korvane::av::CXPTimer_MultiThread;
using korvane::av::XPTaskCreate;
using korvane::av::testing::LogCapture;
using korvane::av::testing::MakeCall;
using korvane::av::testing::WaitFor;

// Runs fn on task and waits for it.
void RunOn(CXPTaskBase* task, std::function<void()> fn) {
    std::atomic<bool> done{false};
    CXPTaskBase::PushTask(task, MakeCall([&] {
                              fn();
                              done = true;
                              return 0;
                          }));
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
}

// Records the tick of every firing per id; may sleep in OnTimer.
template <class Base>
class Recorder : public Base {
public:
    using Base::Base;
    void OnTimer(unsigned int id) override {
        {
            // The lock covers only the record, so on_timer_ may sleep or call Count without
            // blocking the test thread or deadlocking on lock_.
            std::lock_guard<std::mutex> guard(lock_);
            fired_.emplace_back(id, xp_gettickcount());
        }
        if (on_timer_) on_timer_(id);
    }
    std::vector<std::pair<unsigned int, uint64_t>> Fired() {
        std::lock_guard<std::mutex> guard(lock_);
        // Returns a copy made under the lock, so callers can walk it while the timer goes on
        // firing.
        return fired_;
    }
    size_t Count(unsigned int id) {
        size_t n = 0;
        for (auto& f : Fired()) n += f.first == id;
        return n;
    }
    std::function<void(unsigned int)> on_timer_;

private:
    std::mutex lock_;
    std::vector<std::pair<unsigned int, uint64_t>> fired_;
};

// Owns a single-thread timer and destroys it on its task's thread, as such timers require.
template <class T>
struct OnTask {
    template <class... A>
    explicit OnTask(CXPTaskBase* task, A... args) : task(task), obj(std::make_unique<T>(args...)) {}
    ~OnTask() {
        RunOn(task, [this] { obj.reset(); });
    }
    CXPTaskBase* task;
    std::unique_ptr<T> obj;
};

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogCapture::Get().Clear();
        ASSERT_TRUE(task_->Start());
    }
    // Runs after the test body's locals are gone, so an OnTask destructor still finds the task
    // running.
    void TearDown() override {
        task_->Stop();
        task_->Release();
    }
    CXPTaskBase* task_ = XPTaskCreate("timers", 1, 1);
};

// With a 100 ms interval and a 30 ms callback, ticks should lie about 130 ms apart; counting from
// the start of OnTimer would give about 100.
TEST_F(TimerTest, PeriodCountsFromTheEndOfOnTimer) {
    OnTask<Recorder<CXPTimer>> owner(task_, 0, task_);
    auto& timer = *owner.obj;
    timer.on_timer_ = [](unsigned int) { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
    RunOn(task_, [&] { timer.SetTimer(100, 1, 0); });
    ASSERT_TRUE(WaitFor([&] { return timer.Count(1) >= 5; }, 10000));
    RunOn(task_, [&] { timer.KillTimer(1); });
    auto fired = timer.Fired();
    // Five firings span four gaps, hence the division by 4.
    double mean = static_cast<double>(fired[4].second - fired[0].second) / 4;
    EXPECT_GE(mean, 128.0);  // 100 ms after each 30 ms run: never the bare 100 ms period
    EXPECT_LE(mean, 400.0);  // generous for a loaded machine
}

TEST_F(TimerTest, OneShotFiresOnceAndCanBeSetAgain) {
    OnTask<Recorder<CXPTimer>> owner(task_, 0, task_);
    auto& timer = *owner.obj;
    RunOn(task_, [&] { timer.SetTimer(10, 7, 1); });
    ASSERT_TRUE(WaitFor([&] { return timer.Count(7) == 1; }));
    // Six intervals pass without a second firing, and setting the id again then shows that a spent
    // one-shot leaves it usable.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(timer.Count(7), 1u);
    RunOn(task_, [&] { timer.SetTimer(10, 7, 1); });
    ASSERT_TRUE(WaitFor([&] { return timer.Count(7) == 2; }));
}

TEST_F(TimerTest, SettingAnIdAgainReplacesIt) {
    OnTask<Recorder<CXPTimer>> owner(task_, 0, task_);
    auto& timer = *owner.obj;
    // Both calls share one task turn, so the 10 ms timer has no chance to fire before the 300 ms
    // one-shot replaces it.
    RunOn(task_, [&] {
        timer.SetTimer(10, 1, 0);
        timer.SetTimer(300, 1, 1);
    });
    // At 150 ms the replaced timer would have fired many times, while the new one is not yet due.
    // The later 350 ms wait exceeds its interval, so a periodic replacement would show a second
    // firing.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(timer.Count(1), 0u);
    ASSERT_TRUE(WaitFor([&] { return timer.Count(1) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_EQ(timer.Count(1), 1u);
}

TEST_F(TimerTest, KillingFromInsideOnTimerStopsAPeriodicTimer) {
    OnTask<Recorder<CXPTimer>> owner(task_, 0, task_);
    auto& timer = *owner.obj;
    // The kill happens during the timer's own callback, so the engine must not arm the next period
    // once OnTimer returns. The 60 ms sleep below leaves room for twelve 5 ms periods.
    timer.on_timer_ = [&](unsigned int id) { timer.KillTimer(id); };
    RunOn(task_, [&] {
        timer.SetTimer(5, 3, 0);
        timer.KillTimer(99);          // not set: nothing
        timer.KillTimer(0xFFFFFFFE);  // not set: nothing
    });
    ASSERT_TRUE(WaitFor([&] { return timer.Count(3) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(timer.Count(3), 1u);
}

TEST_F(TimerTest, NoTaskLogsAndDoesNothing) {
    // Built without a task and used on the test's thread, which runs no task, so SetTimer finds
    // nothing to adopt and KillTimer returns early.
    Recorder<CXPTimer> timer;
    timer.SetTimer(10, 1, 1);
    EXPECT_TRUE(LogCapture::Get().HasExact("Timer", "SetTimer Fail, Task = NULL"));
    timer.KillTimer(0xFFFFFFFF);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(timer.Count(1), 0u);
}

TEST_F(TimerTest, FirstSetTimerOnATaskAdoptsIt) {
    // Here task_ goes only to OnTask; the timer gets no arguments and starts with a null task,
    // which SetTimer fills from the thread RunOn uses.
    OnTask<Recorder<CXPTimer>> owner(task_);
    auto& timer = *owner.obj;
    RunOn(task_, [&] { timer.SetTimer(5, 2, 1); });
    ASSERT_TRUE(WaitFor([&] { return timer.Count(2) == 1; }));
}

TEST_F(TimerTest, SingleThreadTimerRefusesAnotherThread) {
    OnTask<Recorder<CXPTimer>> owner(task_, 0, task_);
    auto& timer = *owner.obj;
    // Called directly rather than through RunOn: multithread is 0, so the engine must refuse the
    // test's thread with one log line and no firing.
    timer.SetTimer(5, 1, 1);
    EXPECT_EQ(LogCapture::Get().Count("Timer", "SetTimer fail, in other thread curthread["), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(timer.Count(1), 0u);
}

TEST_F(TimerTest, QueuedCallAfterTheOwnerIsGoneReachesNobody) {
    std::atomic<bool> release{false};
    std::atomic<bool> blocking{false};
    auto owner = std::make_unique<Recorder<CXPTimer_MultiThread>>();
    // Kept outside the recorder so that it can still be read after the owner has been destroyed.
    std::atomic<int> reached{0};
    owner->on_timer_ = [&](unsigned int) { ++reached; };
    // Hold the task inside one turn, let the timer come due, destroy the owner, then let go.
    CXPTaskBase::PushTask(task_, MakeCall([&] {
                              blocking = true;
                              while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                              return 0;
                          }));
    // Setting the timer before the task is held could let it fire early, so the test waits until
    // the blocking call is really running.
    ASSERT_TRUE(WaitFor([&] { return blocking.load(); }));
    // An interval of 0 makes the timer due at once, yet its callback cannot run until release is
    // set, by which time the owner is gone.
    owner->SetTimer(task_, 0, 5, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    owner.reset();
    release = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(reached.load(), 0);
}

TEST_F(TimerTest, MultiThreadTimerMovesBetweenTasks) {
    CXPTaskBase* other = XPTaskCreate("timers2", 1, 1);
    ASSERT_TRUE(other->Start());
    Recorder<CXPTimer> timer(1, task_);
    std::atomic<uint32_t> thread_seen{0};
    // Zero stands for "not seen yet"; the thread id is narrowed to 32 bits to compare with
    // GetThreadId.
    timer.on_timer_ = [&](unsigned int) { thread_seen = static_cast<uint32_t>(pthread_self()); };
    timer.SetTimerTask(other);
    timer.SetTimer(5, 1, 1);
    // The recorder counts a firing before it calls the test's callback: wait for the callback itself.
    ASSERT_TRUE(WaitFor([&] { return thread_seen.load() != 0; }));
    EXPECT_EQ(timer.Count(1), 1u);
    EXPECT_EQ(thread_seen.load(), other->GetThreadId());
    // Kills the timers and drops the timer's reference on the second task before that task is
    // stopped and released.
    timer.SetTimerTask(nullptr);
    other->Stop();
    other->Release();
}

TEST_F(TimerTest, MultiThreadTimerSetAndKilledFromManyThreadsWhileFiring) {
    Recorder<CXPTimer_MultiThread> timer;
    std::vector<std::thread> threads;
    for (unsigned int id = 1; id <= 3; ++id) {
        // The id is captured by value because the loop variable changes while the threads run.
        threads.emplace_back([&, id] {
            for (int i = 0; i < 200; ++i) {
                // Odd rounds set a one-shot and even ones a periodic timer; rounds 0, 3, 6 and so
                // on also kill it, so replacing, killing and firing overlap.
                timer.SetTimer(task_, 1, id, i % 2);
                if (i % 3 == 0) timer.KillTimer(id);
            }
            // Ends each thread with a periodic timer, so every id must fire whatever the last
            // rounds left behind.
            timer.SetTimer(task_, 1, id, 0);
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(WaitFor([&] { return timer.Count(1) > 0 && timer.Count(2) > 0 && timer.Count(3) > 0; }));
    timer.KillTimer(0xFFFFFFFF);
    // A firing already under way may still land; after the next turns nothing more does.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    size_t settled = timer.Fired().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(timer.Fired().size(), settled);
}

}  // namespace
