/*
 * Checks how a CXPTaskBase queues, orders, cancels and hands over calls, and how its thread
 * starts, stops and starts again; a last test covers the event pump of CXPTaskIO. The ManualTask
 * tests start no thread: they call Eachloop themselves, so the effect of a single turn can be
 * checked before the next. The XpTask tests run real threads and learn of progress through
 * atomics, the locked Trace and polling with WaitFor. Queued calls hold references to locals of
 * the test body, so a started task has to be stopped before those locals go out of scope. That
 * Stop also has to come before Release, since releasing a running task aborts, as the death test
 * shows.
 */
#include "runtime/task/xp_task_base.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/base/xp_time.h"
#include "runtime/task/asyn_call.h"
#include "runtime/task/task_test_util.h"
#include "runtime/task/xp_task_io.h"

namespace {

using korvane::av::CAsynCall;
using korvane::av::CScopeCall;
using korvane::av::CXPTaskBase;
using korvane::av::CXPTaskIO;
using korvane::av::etask_mode_once;
using korvane::av::etask_mode_periodic;
using korvane::av::tag_ac_base;
using korvane::av::XPTaskCreate;
using korvane::av::testing::LogCapture;
using korvane::av::testing::MakeCall;
using korvane::av::testing::WaitFor;

// An order log shared by calls that may run on a task thread.
struct Trace {
    // Guards items, because a test polls the log while a task thread may be appending to it.
    std::mutex lock;
    std::vector<std::string> items;
    void Add(const std::string& s) {
        std::lock_guard<std::mutex> guard(lock);
        items.push_back(s);
    }
    // Returns a copy made under the lock, so the caller can compare it at leisure while calls go
    // on adding entries.
    std::vector<std::string> Get() {
        std::lock_guard<std::mutex> guard(lock);
        return items;
    }
    // Takes the lock through Get, so it must not be called with lock held: std::mutex is not
    // recursive.
    size_t Size() { return Get().size(); }
};

// The call keeps a reference to trace but its own copy of what, so only the trace has to outlive
// the queue. The default result 0 lets a periodic call repeat.
CScopeCall Note(Trace& trace, const std::string& what, int result = 0) {
    return MakeCall([&trace, what, result] {
        trace.Add(what);
        return result;
    });
}

// An unstarted task driven turn by turn from the test thread.
class ManualTask : public ::testing::Test {
protected:
    // Several tests count log lines exactly, so lines captured before the test body must not be
    // included.
    void SetUp() override { LogCapture::Get().Clear(); }
    // Drops the creating reference. No Stop is needed since these tests never call Start, and
    // calls still queued are released while trace_ is alive, because members are destroyed after
    // TearDown.
    void TearDown() override { task_->Release(); }
    // GoogleTest builds a new fixture object for each test, so each one begins with its own task
    // and empty queues.
    CXPTaskBase* task_ = XPTaskCreate("manual", 1, 1);
    Trace trace_;
};

// Two queued calls need two turns, since a turn runs at most one immediate call; the third turn
// finds nothing and reports false.
TEST_F(ManualTask, ImmediateCallsRunInPostingOrderOnePerTurn) {
    EXPECT_NE(CXPTaskBase::PushTask(task_, Note(trace_, "A")), 0u);
    EXPECT_NE(CXPTaskBase::PushTask(task_, Note(trace_, "B")), 0u);
    EXPECT_TRUE(task_->Eachloop());
    EXPECT_EQ(trace_.Get(), std::vector<std::string>{"A"});
    EXPECT_TRUE(task_->Eachloop());
    EXPECT_EQ(trace_.Get(), (std::vector<std::string>{"A", "B"}));
    EXPECT_FALSE(task_->Eachloop());
}

TEST_F(ManualTask, EqualDueDelayedCallsRunInPostingOrder) {
    // Post both within one tick so that their due times are equal.
    unsigned int a = 0, b = 0;
    // The tick is read before and after the two posts. If both reads give 1000, both calls are due
    // at 1020 and only posting order can separate them. If the second read gives 1001, the due
    // times may differ, so the pair is cancelled and posted again.
    for (;;) {
        uint64_t before = xp_gettickcount();
        a = CXPTaskBase::PushDelayTask(task_, Note(trace_, "A"), 20, etask_mode_once);
        b = CXPTaskBase::PushDelayTask(task_, Note(trace_, "B"), 20, etask_mode_once);
        if (xp_gettickcount() == before) break;
        CXPTaskBase::CancelTask(task_, a);
        CXPTaskBase::CancelTask(task_, b);
        // CancelTask only records the ids; this turn applies them, so the abandoned pair is gone
        // before the next attempt and cannot add entries to the trace.
        task_->Eachloop();
    }
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, a);
    EXPECT_FALSE(task_->Eachloop());  // not yet due
    // The predicate itself drives the task, as no thread does. At least two successful turns are
    // needed, because a turn runs at most one delayed call.
    ASSERT_TRUE(WaitFor([&] {
        task_->Eachloop();
        return trace_.Size() == 2;
    }));
    EXPECT_EQ(trace_.Get(), (std::vector<std::string>{"A", "B"}));
}

// "now" is posted second but has the smaller due time, so it must be inserted ahead of "late",
// which is due 15 ms after its own post.
TEST_F(ManualTask, ZeroDelayRunsAtTheNextTurnAndEarlierDueTimesFirst) {
    CXPTaskBase::PushDelayTask(task_, Note(trace_, "late"), 15, etask_mode_once);
    CXPTaskBase::PushDelayTask(task_, Note(trace_, "now"), 0, etask_mode_once);
    EXPECT_TRUE(task_->Eachloop());
    EXPECT_EQ(trace_.Get(), std::vector<std::string>{"now"});
    ASSERT_TRUE(WaitFor([&] {
        task_->Eachloop();
        return trace_.Size() == 2;
    }));
}

// A turn applies pending cancellations before it picks calls, so a single turn skips A and reaches
// B. D has delay 0 and would otherwise be due in that same turn.
TEST_F(ManualTask, CancelledCallsNeverRun) {
    unsigned int a = CXPTaskBase::PushTask(task_, Note(trace_, "A"));
    unsigned int b = CXPTaskBase::PushTask(task_, Note(trace_, "B"));
    unsigned int d = CXPTaskBase::PushDelayTask(task_, Note(trace_, "D"), 0, etask_mode_periodic);
    EXPECT_TRUE(CXPTaskBase::CancelTask(task_, a));
    EXPECT_TRUE(CXPTaskBase::CancelTask(task_, d));
    EXPECT_TRUE(task_->Eachloop());
    EXPECT_EQ(trace_.Get(), std::vector<std::string>{"B"});
    // Cancelling what already ran, or an unknown id, changes nothing.
    EXPECT_TRUE(CXPTaskBase::CancelTask(task_, b));
    // True means only that the id was recorded, not that a call was found, so an id that was never
    // handed out is accepted too.
    EXPECT_TRUE(CXPTaskBase::CancelTask(task_, 99999));
    EXPECT_FALSE(task_->Eachloop());
    EXPECT_FALSE(CXPTaskBase::CancelTask(task_, 0));
    EXPECT_FALSE(CXPTaskBase::CancelTask(nullptr, a));
    // One line for id 0 and one for the null task; the four accepted cancellations log nothing of
    // the kind.
    EXPECT_EQ(LogCapture::Get().Count("task", "cancel task illegal argument!"), 2);
}

// The counter makes the call return 0 on runs 1 and 2, which requeues it, and kTargetInvalid on
// run 3, which removes it for good.
TEST_F(ManualTask, PeriodicCallRequeuesUntilItReturns9) {
    std::atomic<int> runs{0};
    CScopeCall call = MakeCall([&runs] { return ++runs < 3 ? 0 : CScopeCall::kTargetInvalid; });
    unsigned int id = CXPTaskBase::PushDelayTask(task_, call, 0, etask_mode_periodic);
    ASSERT_TRUE(WaitFor([&] {
        task_->Eachloop();
        return runs == 3;
    }));
    // With interval 0 a requeued call would be due again at once, so these extra turns would push
    // the count past 3 if it were still in the list.
    for (int i = 0; i < 5; ++i) task_->Eachloop();
    EXPECT_EQ(runs.load(), 3);
    char expected[256];
    // The line names both the task pointer and the call's id, so the expected text has to be built
    // at run time.
    std::snprintf(expected, sizeof(expected),
                  "CXPTaskBase[%p], object is not valid anymore for task[%d], just remove it! please call "
                  "CancelTask when object destroyed....",
                  static_cast<void*>(task_), static_cast<int>(id));
    EXPECT_TRUE(LogCapture::Get().HasExact("task", expected));
}

// The overloads without a task argument use the calling thread's current task. The test thread has
// none, even though the fixture's task exists, so both posts give id 0 and each logs its own
// message.
TEST_F(ManualTask, NullTaskIsRefusedOffAnyTask) {
    EXPECT_EQ(CXPTaskBase::GetCurrentTask(), nullptr);
    EXPECT_EQ(CXPTaskBase::PushTask(Note(trace_, "x")), 0u);
    EXPECT_EQ(CXPTaskBase::PushDelayTask(Note(trace_, "x"), 1, etask_mode_once), 0u);
    EXPECT_EQ(LogCapture::Get().Count("task", "push task illegal argument!"), 1);
    EXPECT_EQ(LogCapture::Get().Count("task", "push delay illegal argument!"), 1);
}

// A call posted before Start waits in the queue and runs once the thread is up. A second Start, or
// a second Stop, reports false and changes nothing.
TEST(XpTask, QueuedBeforeStartRunsOnTheTaskThreadWithItsName) {
    CXPTaskBase* task = XPTaskCreate("sdk_task_default", 10, 1);
    std::atomic<CXPTaskBase*> current{nullptr};
    std::string name;
    std::atomic<bool> done{false};
    CXPTaskBase::PushTask(task, MakeCall([&] {
                              current = CXPTaskBase::GetCurrentTask();
                              name = xpthread_getname() ? xpthread_getname() : "";
                              // Set last on purpose: name is a plain string, and the test thread
                              // reads it only after seeing done, so this store publishes the
                              // earlier write.
                              done = true;
                              return 0;
                          }));
    EXPECT_FALSE(task->IsStarted());
    ASSERT_TRUE(task->Start());
    EXPECT_FALSE(task->Start());
    EXPECT_TRUE(task->IsStarted());
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    EXPECT_EQ(current.load(), task);
    // The name has 16 characters, one more than the 15 Linux keeps for a thread name, so the check
    // passes only if xpthread_getname gives the name uncut.
    EXPECT_EQ(name, "sdk_task_default");
    EXPECT_STREQ(task->GetName().c_str(), "sdk_task_default");
    EXPECT_TRUE(task->Stop());
    EXPECT_FALSE(task->IsStarted());
    EXPECT_FALSE(task->Stop());
    task->Release();
}

TEST(XpTask, StopFromItsOwnThreadEndsTheLoopAfterTheTurn) {
    CXPTaskBase* task = XPTaskCreate("self_stop", 1, 1);
    ASSERT_TRUE(task->Start());
    Trace trace;
    CXPTaskBase::PushTask(task, MakeCall([&] {
                              trace.Add(task->Stop() ? "stopped" : "refused");
                              return 0;
                          }));
    // Both conditions are needed: IsStarted turns false as soon as the stop is requested, which is
    // before the call has added its entry.
    ASSERT_TRUE(WaitFor([&] { return !task->IsStarted() && trace.Size() == 1; }));
    EXPECT_EQ(trace.Get(), std::vector<std::string>{"stopped"});
    // Later posts stay queued; a new start runs them.
    CXPTaskBase::PushTask(task, Note(trace, "after restart"));
    // Far longer than the 1 ms idle sleep, so a loop that was still alive would have picked up the
    // call by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(trace.Size(), 1u);
    // The stop was requested from the task's own thread, so nobody has waited for that thread to
    // end; Start is retried until it succeeds.
    ASSERT_TRUE(WaitFor([&] { return task->Start(); }));
    ASSERT_TRUE(WaitFor([&] { return trace.Size() == 2; }));
    EXPECT_TRUE(task->Stop());
    task->Release();
}

// IsStarted is read right after Start with no waiting, so a stop request left from the previous
// round must already be cleared when Start returns, not later by the new thread.
TEST(XpTask, ATaskStartedAgainAfterAStopCountsAsStartedAtOnce) {
    CXPTaskBase* task = XPTaskCreate("restarted", 1, 1);
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(task->Start()) << round;
        EXPECT_TRUE(task->IsStarted()) << round;
        EXPECT_TRUE(task->Stop()) << round;
        EXPECT_FALSE(task->IsStarted()) << round;
    }
    task->Release();
}

// Stop may arrive before the new thread has entered its loop, and the repeats vary that timing.
// The null name also shows that an unnamed task can run.
TEST(XpTask, StopAtOnceAfterStartDoesNotHang) {
    for (int i = 0; i < 20; ++i) {
        CXPTaskBase* task = XPTaskCreate(nullptr, 1, 1);
        ASSERT_TRUE(task->Start());
        EXPECT_TRUE(task->Stop());
        task->Release();
    }
}

TEST(XpTask, ConcurrentPostersKeepTheirOwnOrderAndCancelsHoldUp) {
    CXPTaskBase* task = XPTaskCreate("posters", 1, 1);
    ASSERT_TRUE(task->Start());
    constexpr int kPosters = 4, kCalls = 200;
    // One list per poster, so order is checked per poster and not across them. No lock is needed:
    // the lists are read only after Stop has waited for the task thread.
    std::vector<std::vector<int>> seen(kPosters);  // written on the task thread only
    std::atomic<int> ran{0}, cancelledRan{0};
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kCalls; ++i) {
                CXPTaskBase::PushTask(task, MakeCall([&, p, i] {
                                          seen[size_t(p)].push_back(i);
                                          ++ran;
                                          return 0;
                                      }));
                // Due in 10 seconds and cancelled right away, so it cannot come due before its
                // cancellation is applied. An id shared with another poster's call would show up
                // as a missing entry in seen.
                unsigned int doomed = CXPTaskBase::PushDelayTask(task, MakeCall([&] {
                                                                     ++cancelledRan;
                                                                     return 0;
                                                                 }),
                                                                 10000, etask_mode_once);
                CXPTaskBase::CancelTask(task, doomed);
            }
        });
    }
    for (auto& t : posters) t.join();
    // That is 4 * 200 = 800 calls at no more than one per turn, hence the longer limit.
    ASSERT_TRUE(WaitFor([&] { return ran.load() == kPosters * kCalls; }, 20000));
    EXPECT_TRUE(task->Stop());
    for (int p = 0; p < kPosters; ++p) {
        ASSERT_EQ(seen[size_t(p)].size(), size_t(kCalls));
        for (int i = 0; i < kCalls; ++i) EXPECT_EQ(seen[size_t(p)][size_t(i)], i);
    }
    EXPECT_EQ(cancelledRan.load(), 0);
    task->Release();
}

TEST(XpTaskDeathTest, ReleasingARunningTaskFromAnotherThreadAborts) {
    // The threadsafe style runs the test binary again for the child process, which avoids forking
    // while other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The count of 2 is the creator's reference plus the one the loop holds, so the Release below
    // is the owner's last while the thread still runs.
    EXPECT_DEATH(
        {
            CXPTaskBase* task = XPTaskCreate("doomed", 1, 1);
            // A call runs only once the loop is entered (the loop's reference alone comes a
            // moment earlier, and a release then ends in the loop's own abort instead).
            std::atomic<bool> looping{false};
            CXPTaskBase::PushTask(task, MakeCall([&] {
                                      looping = true;
                                      return 0;
                                  }));
            task->Start();
            WaitFor([&] { return looping.load() && task->GetRefCount() == 2; });
            task->Release();
        },
        "MUST call CXPTaskBase::Stop before release other thread");
}

TEST(XpTask, WhileRunningCallsAreRefusedByAStoppedTaskAndHandedOverByItsStop) {
    CXPTaskBase* task = XPTaskCreate("while_running", 1, 1);
    Trace trace;
    // Builds an on_stop that leaves a "handed" entry, so the trace tells a call that ran from one
    // the stop took out.
    auto handOver = [&trace](const std::string& what) {
        return [&trace, what] { trace.Add("handed " + what); };
    };
    // Never started: refused, and the caller decides; a plain call still waits for the start.
    EXPECT_FALSE(task->AcceptsCalls());
    // The refused call must leave no entry of either kind; the wait for exactly one entry below
    // relies on that.
    EXPECT_EQ(CXPTaskBase::PushTaskWhileRunning(task, Note(trace, "early"), handOver("early")), 0u);
    EXPECT_NE(CXPTaskBase::PushTask(task, Note(trace, "queued before start")), 0u);
    ASSERT_TRUE(task->Start());
    EXPECT_TRUE(task->AcceptsCalls());
    ASSERT_TRUE(WaitFor([&] { return trace.Size() == 1; }));

    // Stopped from its own thread with calls still queued behind the current one: the calls that
    // must not wait are handed over in posting order (a cancelled one only released), the plain one
    // waits for the next start.
    std::atomic<uint32_t> handedOn{0};
    // Posting from inside a running call makes the outcome certain: the loop is busy with this
    // call and ends after this turn, so it cannot reach the calls queued here.
    CXPTaskBase::PushTask(
        task, MakeCall([&] {
            CXPTaskBase::PushTaskWhileRunning(task, Note(trace, "first ran"), [&] {
                handedOn = static_cast<uint32_t>(pthread_self());
                trace.Add("handed first");
            });
            const unsigned int doomed =
                CXPTaskBase::PushTaskWhileRunning(task, Note(trace, "doomed ran"), handOver("doomed"));
            // No further turn follows to apply this cancellation, so the handover itself has to
            // honour it and skip the on_stop.
            CXPTaskBase::CancelTask(task, doomed);
            CXPTaskBase::PushTask(task, Note(trace, "plain"));
            CXPTaskBase::PushTaskWhileRunning(task, Note(trace, "second ran"), handOver("second"));
            task->Stop();
            trace.Add(task->AcceptsCalls() ? "still accepting" : "refusing");
            return 0;
        }));
    ASSERT_TRUE(WaitFor([&] { return trace.Size() == 4; }));
    EXPECT_EQ(trace.Get(),
              (std::vector<std::string>{"queued before start", "refusing", "handed first", "handed second"}));
    // Both sides are the low 32 bits of pthread_self(), so they can be compared directly.
    EXPECT_EQ(handedOn.load(), task->GetThreadId()) << "a stop from the task's own thread hands over there";
    EXPECT_EQ(CXPTaskBase::PushTaskWhileRunning(task, Note(trace, "late"), handOver("late")), 0u);

    ASSERT_TRUE(WaitFor([&] { return task->Start(); }));
    ASSERT_TRUE(WaitFor([&] { return trace.Size() == 5; }));
    EXPECT_EQ(trace.Get().back(), "plain");
    EXPECT_TRUE(task->Stop());
    // No call of the handed-over kind is queued at this stop, so it adds nothing to the trace.
    EXPECT_EQ(trace.Size(), 5u);
    task->Release();
}

TEST(XpTask, StopFromAnotherThreadHandsOverACallPostedBeforeItThatTheLoopNeverReached) {
    CXPTaskBase* task = XPTaskCreate("stop_race", 1, 1);
    ASSERT_TRUE(task->Start());
    Trace trace;
    std::atomic<bool> entered{false};
    // The running call holds the loop until the stop refuses calls, which happens once the stop
    // flag is set: the call posted meanwhile is left for the stop, every run.
    CXPTaskBase::PushTask(task, MakeCall([&] {
                              entered = true;
                              while (task->AcceptsCalls()) std::this_thread::yield();
                              trace.Add("held");
                              return 0;
                          }));
    // Ensures the loop is already inside the holding call, so the next post is accepted but cannot
    // be reached.
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
    std::atomic<uint32_t> handedOn{0};
    ASSERT_NE(CXPTaskBase::PushTaskWhileRunning(task, Note(trace, "ran"),
                                                [&] {
                                                    handedOn = static_cast<uint32_t>(pthread_self());
                                                    trace.Add("handed");
                                                }),
              0u);
    // Stop has to refuse new calls before it waits for the thread; in the other order the holding
    // call would spin forever and the join would not return. Once it returns, both entries exist,
    // so no polling is needed.
    EXPECT_TRUE(task->Stop());
    EXPECT_EQ(trace.Get(), (std::vector<std::string>{"held", "handed"}));
    // Only checks that the handover took place, since either the task thread or the stopping
    // thread may perform it.
    EXPECT_NE(handedOn.load(), 0u);
    task->Release();
}

// Each post has three possible ends: the call runs, the stop runs its on_stop, or the post returns
// 0. Each adds one to that post's slot, so 0 means a lost call and 2 a doubled one.
TEST(XpTask, EveryWhileRunningCallRunsOrIsHandedOverOrRefusedExactlyOnce) {
    CXPTaskBase* task = XPTaskCreate("exactly_once", 1, 1);
    ASSERT_TRUE(task->Start());
    constexpr int kPosters = 4, kCalls = 300;
    std::vector<std::atomic<int>> outcomes(kPosters * kCalls);
    std::atomic<int> ran{0};
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kCalls; ++i) {
                // Each post has its own slot among 1200: poster 2, call 5 uses 2 * 300 + 5 = 605.
                std::atomic<int>& slot = outcomes[size_t(p * kCalls + i)];
                const unsigned int id = CXPTaskBase::PushTaskWhileRunning(task, MakeCall([&] {
                                                                              ++slot;
                                                                              ++ran;
                                                                              return 0;
                                                                          }),
                                                                          [&slot] { ++slot; });
                if (id == 0) ++slot;
            }
        });
    }
    // Stops while the posters are still at it.
    ASSERT_TRUE(WaitFor([&] { return ran.load() > 0; }));
    EXPECT_TRUE(task->Stop());
    for (auto& t : posters) t.join();
    // The counts are final here: the task thread has ended and the posters are joined, and posts
    // made after the stop were refused and counted by the poster itself.
    for (size_t i = 0; i < outcomes.size(); ++i) ASSERT_EQ(outcomes[i].load(), 1) << i;
    task->Release();
}

struct Receiver : CAsynCall {
    std::atomic<int> hits{0};
};

// A closure carrying a plain pointer to its receiver. It does not keep the receiver alive, so
// whether the target still exists has to be settled before Hit_hidden is called.
struct tag_ac_ReceiverHit : tag_ac_base {
    explicit tag_ac_ReceiverHit(Receiver* target) : tag_ac_base("Hit", &Hit_hidden), target(target) {}
    // The downcast is valid because the constructor pairs this function with this closure type.
    static void Hit_hidden(tag_ac_base* c) { ++static_cast<tag_ac_ReceiverHit*>(c)->target->hits; }
    Receiver* target;
};

TEST(XpTask, HopQueuedToADestroyedObjectIsDropped) {
    CXPTaskBase* task = XPTaskCreate("hops", 1, 1);
    auto live = std::make_unique<Receiver>();
    auto gone = std::make_unique<Receiver>();
    CXPTaskBase::PushTask(task, live->BindClosure(std::make_unique<tag_ac_ReceiverHit>(live.get())));
    CXPTaskBase::PushTask(task, gone->BindClosure(std::make_unique<tag_ac_ReceiverHit>(gone.get())));
    // Destroyed before Start, so its hop is certainly still queued; running it would go through a
    // dangling target.
    gone.reset();
    ASSERT_TRUE(task->Start());
    ASSERT_TRUE(WaitFor([&] { return live->hits == 1; }));
    task->Stop();
    task->Release();
}

TEST(XpTaskIO, PumpBelongsToTheCurrentIoTask) {
    // The test thread runs no task, so it has no pump.
    EXPECT_EQ(GetCurrentTheadFEvent(), nullptr);
    auto* io = new CXPTaskIO("sdk_task_network", 1, 1);
    std::atomic<xpfe_t> seen{nullptr};
    std::atomic<int> fired{0};
    CXPTaskBase::PushTask(io, MakeCall([&] {
                              seen = GetCurrentTheadFEvent();
                              int p[2];
                              // On failure no watcher is added and fired stays 0, so the wait
                              // below fails the test.
                              if (pipe(p) != 0) return 1;
                              // Written before the watcher is added, so the read end is already
                              // readable when the pump first looks at it.
                              write(p[1], "x", 1);
                              // The callbacks are passed as plain function pointers and so cannot
                              // capture; a static lets the closing callback reach the write end,
                              // and it outlives this call.
                              static int fds[2];
                              fds[0] = p[0];
                              fds[1] = p[1];
                              xpfe_addonce(
                                  seen, p[0], XPFE_READABLE,
                                  [](xpfe_t, int64_t, int events, void* user) {
                                      // The user pointer is &fired, and storing the nonzero event
                                      // mask is what ends the test's wait.
                                      static_cast<std::atomic<int>*>(user)->store(events);
                                  },
                                  &fired, 0,
                                  [](xpfe_t, int64_t fd, void*) {
                                      close(static_cast<int>(fd));
                                      close(fds[1]);
                                  });
                              return 0;
                          }));
    ASSERT_TRUE(io->Start());
    ASSERT_TRUE(WaitFor([&] { return fired.load() != 0; }));
    EXPECT_EQ(seen.load(), io->GetPump());
    EXPECT_EQ(fired.load(), XPFE_READABLE);
    io->Stop();
    io->Release();
}

}  // namespace
