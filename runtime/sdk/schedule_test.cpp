/*
 * Checks where and when bound calls run, and when they are dropped, on the main-thread queue and
 * on the worker tasks. The main-thread tests play the application: they call Poll themselves, so
 * the moment a call runs is exact. The worker tests run against live threads and wait on atomics
 * with WaitFor. The queue, the schedules and the task manager are shared by the whole process, so
 * tests drain the queue, compare with counts taken at the start, or start the worker again before
 * they end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/av_task_schedule.h"
#include "runtime/sdk/av_thread_object.h"
#include "runtime/sdk/main_thread_help.h"
#include "runtime/sdk/sdk_test_util.h"
#include "runtime/sdk/sdk_util.h"
#include "runtime/sdk/xp_task_manager.h"
#include "runtime/task/xpthread.h"

namespace korvane::av {
namespace {

using testing::MakeCall;
using testing::WaitFor;

// Fixes the test thread as the main thread and empties the queue.
class MainThreadFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Init keeps the first id it recorded, so the tests of this fixture must run on one and
        // the same thread.
        MainThreadHelp::GetInstance()->Init();
        ASSERT_TRUE(AVMainThreadTaskSchedule::GetInstance(m_main));
        // Runs whatever an earlier test left queued, so that it cannot run in the middle of this
        // one.
        MainThreadHelp::GetInstance()->Poll();
    }
    AVScopePtr<AVMainThreadTaskSchedule> m_main;
};

using MainThreadQueueTest = MainThreadFixture;

TEST_F(MainThreadQueueTest, CallPushedByRunningCallWaitsForNextPoll) {
    MainThreadHelp* queue = MainThreadHelp::GetInstance();
    std::vector<int> order;
    queue->PushTask(MakeCall([&] {
        order.push_back(1);
        // Pushed while Poll works through the list it has already taken, so 3 comes out of the
        // second Poll, after 2.
        queue->PushTask(MakeCall([&] {
            order.push_back(3);
            return 0;
        }));
        return 0;
    }));
    queue->PushTask(MakeCall([&] {
        order.push_back(2);
        return 0;
    }));
    queue->Poll();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    queue->Poll();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    queue->Poll();  // empty: returns at once
    EXPECT_EQ(order.size(), 3u);
}

TEST_F(MainThreadQueueTest, CallsFromOtherThreadsRunInPushOrder) {
    MainThreadHelp* queue = MainThreadHelp::GetInstance();
    std::vector<int> order;
    for (int i = 0; i < 3; ++i) {
        // Joining a thread before the next one starts fixes the push order; with the three running
        // side by side, the expected 0, 1, 2 would be chance.
        std::thread([&, i] {
            queue->PushTask(MakeCall([&order, i] {
                order.push_back(i);
                return 0;
            }));
        }).join();
    }
    queue->Poll();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

struct Target : CAsynCall {
    int hits = 0;
};

TEST_F(MainThreadQueueTest, CallForDestroyedTargetIsFreedUnrun) {
    auto target = std::make_unique<Target>();
    auto alive = std::make_shared<int>(0);
    Target* raw = target.get();
    // The closure holds a bare pointer to the target, which dangles after reset below. It is the
    // binding to the target that must keep the closure from running. The copy of alive inside it
    // shows when it is freed.
    MainThreadHelp::GetInstance()->PushTask(
        target->BindClosure(MakeClosure("tag_ac_TargetHit", [raw, alive] { ++raw->hits; })));
    // One reference is the local variable, the other is the closure's copy.
    EXPECT_EQ(alive.use_count(), 2);
    target.reset();
    MainThreadHelp::GetInstance()->Poll();
    EXPECT_EQ(alive.use_count(), 1);  // the closure was freed
}

TEST_F(MainThreadQueueTest, MainThreadIsFixedByFirstInit) {
    const uint32_t main_id = MainThreadHelp::GetInstance()->GetMainThreadId();
    EXPECT_EQ(main_id, CurrentThreadId());
    EXPECT_TRUE(util::IsOnMainThreadNow());
    std::string text;
    EXPECT_EQ(util::IsOnMainThreadNow(text), 0);
    std::thread([&] {
        // The flag is already set, so this call from a second thread must leave the recorded id as
        // it is.
        MainThreadHelp::GetInstance()->Init();
        std::string other_text;
        EXPECT_EQ(util::IsOnMainThreadNow(other_text), 1007);
        EXPECT_EQ(other_text, "not on the main thread");
    }).join();
    EXPECT_EQ(MainThreadHelp::GetInstance()->GetMainThreadId(), main_id);
}

class MainBound : public AVMultiThreadObject<AVMainThreadTaskSchedule>, public CAsynCall {};

// One counter runs through the whole test: the push makes it 1 at once, the post makes it 2 at the
// first Poll, the push from another thread makes it 3 at the second, and the unregistered object
// adds nothing.
TEST_F(MainThreadFixture, PushRunsAtOncePostWaitsAndUnregisteredIsDropped) {
    int runs = 0;
    MainBound bound;
    m_main->PushTask(&bound, MakeCall([&] {
        ++runs;
        return 0;
    }));
    EXPECT_EQ(runs, 1);
    m_main->PostTask(&bound, MakeCall([&] {
        ++runs;
        return 0;
    }));
    EXPECT_EQ(runs, 1);
    MainThreadHelp::GetInstance()->Poll();
    EXPECT_EQ(runs, 2);

    // From another thread a push waits for the next Poll.
    std::thread([&] {
        m_main->PushTask(&bound, MakeCall([&] {
            ++runs;
            return 0;
        }));
    }).join();
    EXPECT_EQ(runs, 2);
    MainThreadHelp::GetInstance()->Poll();
    EXPECT_EQ(runs, 3);

    // A bare base object, registered with no schedule, so both its push and its post must be
    // dropped.
    AVMultiThreadObjectBase stranger;
    m_main->PushTask(&stranger, MakeCall([&] {
        ++runs;
        return 0;
    }));
    m_main->PostTask(&stranger, MakeCall([&] {
        ++runs;
        return 0;
    }));
    MainThreadHelp::GetInstance()->Poll();
    EXPECT_EQ(runs, 3);
}

TEST_F(MainThreadFixture, CallQueuedForObjectDestroyedBeforeItRunsIsDropped) {
    int runs = 0;
    auto bound = std::make_unique<MainBound>();
    m_main->PostTask(bound.get(), MakeCall([&] {
                         ++runs;
                         return 0;
                     }));
    // The queued call touches nothing of the object, just the counter, so it could still run
    // without harm. A count of 0 therefore shows that the schedule dropped it.
    bound.reset();
    MainThreadHelp::GetInstance()->Poll();
    EXPECT_EQ(runs, 0);
}

// Records the runtime name of the thread its destructor runs on.
class WorkerBound : public AVWorkerThreadObject {
public:
    WorkerBound(std::string* thread_name, std::atomic<bool>* done)
        : m_threadName(thread_name), m_done(done) {}
    ~WorkerBound() override {
        const char* name = xpthread_getname();
        *m_threadName = name ? name : "(none)";
        // Stored last: the test reads the name once it sees this flag, so the string must be
        // complete by then.
        m_done->store(true);
    }

private:
    std::string* m_threadName;
    std::atomic<bool>* m_done;
};

TEST_F(MainThreadFixture, WorkerObjectDestroyedOnMainThreadDiesOnWorkerTask) {
    std::string thread_name;
    std::atomic<bool> done{false};
    auto* object = new WorkerBound(&thread_name, &done);
    // The object may already be gone when this returns, so the test looks at its own locals from
    // here on.
    object->Destroy();
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    EXPECT_EQ(thread_name, "sdk_task_default");
}

class MainRefCounted : public AVMainThreadObjectRefCount {
public:
    explicit MainRefCounted(std::atomic<uint32_t>* thread) : m_thread(thread) {}
    ~MainRefCounted() override { m_thread->store(CurrentThreadId()); }

private:
    std::atomic<uint32_t>* m_thread;
};

TEST_F(MainThreadFixture, MainObjectReleasedElsewhereDiesAtNextPoll) {
    // 0 stands for not destroyed yet.
    std::atomic<uint32_t> died_on{0};
    auto* object = new MainRefCounted(&died_on);
    // This releases the object's one reference. The thread has been joined by the next line, so a
    // 0 there shows that the destructor did not run on the releasing thread.
    std::thread([object] { object->Release(); }).join();
    EXPECT_EQ(died_on.load(), 0u);
    MainThreadHelp::GetInstance()->Poll();
    EXPECT_EQ(died_on.load(), CurrentThreadId());
}

TEST(TaskManagerTest, UnknownIndexAndSharedHolders) {
    AVScopePtr<XPTaskManager> manager;
    ASSERT_TRUE(XPTaskManager::GetInstance(manager));
    // Other holders may exist in the process, so the checks below compare with these counts and
    // not with 0.
    const int default_uses = manager->GetUseCount(0);
    const int muxer_uses = manager->GetUseCount(1);
    AVScopePtr<CXPTaskBase> task;
    // An unknown index must leave the pointer empty and the use counts of both real tasks
    // unchanged.
    EXPECT_FALSE(manager->GetTask(2, task));
    EXPECT_FALSE(task);
    EXPECT_EQ(manager->GetUseCount(0), default_uses);
    EXPECT_EQ(manager->GetUseCount(1), muxer_uses);

    AVScopePtr<CXPTaskBase> running;
    {
        auto first = std::make_unique<CXPTaskShared>(XPTaskManager::kMuxerTask);
        CXPTaskShared second(XPTaskManager::kMuxerTask);
        ASSERT_TRUE(*first);
        EXPECT_EQ(first->get(), second.get());
        EXPECT_STREQ(second->GetName().c_str(), "sdk_task_muxer");
        // A strong reference to the task object but not a use of the task: it lets the test watch
        // the task after its holders are gone without keeping it running.
        running = second.get();
        // second still holds the task, so this release must not stop it.
        first.reset();
        EXPECT_TRUE(running->IsStarted());
    }
    // The last holder's release stops the task on its own thread.
    EXPECT_TRUE(WaitFor([&] { return !running->IsStarted(); }));
    EXPECT_EQ(manager->GetUseCount(1), muxer_uses);
    // The ended loop gives its own reference back; then this one is the last.
    EXPECT_TRUE(WaitFor([&] { return running->GetRefCount() == 1; }));
}

TEST(TaskManagerTest, AStopPostedByTheLastReleaseGoesWithAnEarlierStopFromElsewhere) {
    AVScopePtr<XPTaskManager> manager;
    ASSERT_TRUE(XPTaskManager::GetInstance(manager));
    AVScopePtr<CXPTaskBase> running;
    std::atomic<bool> entered{false};
    {
        CXPTaskShared holder(XPTaskManager::kMuxerTask);
        ASSERT_TRUE(holder);
        // Keeps the task object alive after holder is gone, which also makes the bare pointer in
        // the call below good enough. A counted pointer there would add to the reference count
        // checked at the end.
        running = holder.get();
        // Holds the task until a stop refuses calls, so the stop that the release posts is still
        // queued when another thread stops the task.
        CXPTaskBase* task = running.get();
        CXPTaskBase::PushTask(task, MakeCall([&entered, task] {
                                  entered = true;
                                  while (task->AcceptsCalls()) std::this_thread::yield();
                                  return 0;
                              }));
        // The call must be running before holder goes; the stop posted by the release then has to
        // queue behind it.
        ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
    }
    // Refusing calls is what lets the spinning call return, so this stop gets through while the
    // posted one is still waiting in the queue.
    EXPECT_TRUE(running->Stop());
    EXPECT_FALSE(running->IsStarted());
    // Nothing queued in the stopped task holds it: this reference is the last.
    EXPECT_TRUE(WaitFor([&] { return running->GetRefCount() == 1; }));
}

TEST(WorkerScheduleTest, ThreadIdClearedByStopAndCallsWaitForRestart) {
    AVScopePtr<AVWorkerThreadTaskSchedule> worker;
    ASSERT_TRUE(AVWorkerThreadTaskSchedule::GetInstance(worker));
    // The id is 0 until the worker's thread is up, hence the wait.
    ASSERT_TRUE(WaitFor([&] { return worker->GetThreadId() != 0; }));
    EXPECT_EQ(util::GetWorkThreadId(), worker->GetThreadId());
    EXPECT_FALSE(util::IsWorkThread());

    worker->StartTask();  // already running: nothing changes
    const uint32_t first_id = worker->GetThreadId();
    EXPECT_EQ(first_id, worker->GetThreadId());

    worker->StopTask();
    EXPECT_EQ(worker->GetThreadId(), 0u);

    std::atomic<int> runs{0};
    class Bound : public AVMultiThreadObject<AVWorkerThreadTaskSchedule>, public CAsynCall {
    } bound;
    worker->PushTask(&bound, MakeCall([&] {
        ++runs;
        return 0;
    }));
    // Gives a worker that wrongly still runs the time to show itself; the call must stay queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(runs.load(), 0);

    worker->StartTask();
    // Also keeps runs and bound in scope until the queued call, which refers to runs, has
    // finished.
    EXPECT_TRUE(WaitFor([&] { return runs.load() == 1; }));
    EXPECT_NE(worker->GetThreadId(), 0u);
}

TEST(WorkerScheduleTest, WhileRunningCallsNeverWaitForARestart) {
    AVScopePtr<AVWorkerThreadTaskSchedule> worker;
    ASSERT_TRUE(AVWorkerThreadTaskSchedule::GetInstance(worker));
    // Does nothing if the worker already runs, so the test does not depend on how an earlier one
    // left it.
    worker->StartTask();
    AVScopePtr<CXPTaskBase> task;
    // The blocking call below polls this task to learn when a stop has begun.
    ASSERT_TRUE(worker->GetWorkTask(task));
    class Bound : public AVMultiThreadObject<AVWorkerThreadTaskSchedule>, public CAsynCall {
    } bound, unregistered;
    {
        AVScopePtr<AVWorkerThreadTaskSchedule> schedule;
        ASSERT_TRUE(AVWorkerThreadTaskSchedule::GetInstance(schedule));
        // Construction registered the object with the schedule, so it has to be taken out by hand
        // to play the unregistered one.
        schedule->Unregister(&unregistered);
    }
    std::atomic<int> runs{0}, elsewhere{0};
    auto Count = [](std::atomic<int>& counter) {
        return MakeCall([&counter] {
            ++counter;
            return 0;
        });
    };
    // Runs the call as well as counting it, so a hand-over raises both elsewhere and runs, while a
    // call run by the worker raises runs alone.
    auto Elsewhere = [&](const CScopeCall& call) {
        ++elsewhere;
        call();
    };

    // Running: the call runs on the worker; an unregistered object's call goes nowhere.
    worker->PushTaskWhileRunning(&bound, Count(runs), Elsewhere);
    worker->PushTaskWhileRunning(&unregistered, Count(runs), Elsewhere);
    ASSERT_TRUE(WaitFor([&] { return runs.load() == 1; }));
    EXPECT_EQ(elsewhere.load(), 0);

    // Queued behind a call that holds the worker until the stop refuses calls: the stop hands it
    // elsewhere, while a plain call waits for the restart.
    std::atomic<bool> entered{false};
    std::atomic<int> plain{0};
    worker->PushTask(&bound, MakeCall([&] {
        entered = true;
        while (task->AcceptsCalls()) std::this_thread::yield();
        return 0;
    }));
    // The next two calls must queue behind the blocking one; pushed earlier, they could run before
    // the stop.
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
    worker->PushTaskWhileRunning(&bound, Count(runs), Elsewhere);
    worker->PushTask(&bound, Count(plain));
    worker->StopTask();
    // Read without waiting: StopTask must have finished the hand-over by the time it returns.
    EXPECT_EQ(elsewhere.load(), 1);
    EXPECT_EQ(runs.load(), 2) << "handed over and run there once";

    // Stopped: handed over at once.
    worker->PushTaskWhileRunning(&bound, Count(runs), Elsewhere);
    EXPECT_EQ(elsewhere.load(), 2);
    EXPECT_EQ(runs.load(), 3);
    // The plain call is neither run nor handed over by the stop; it is still queued.
    EXPECT_EQ(plain.load(), 0);

    worker->StartTask();
    EXPECT_TRUE(WaitFor([&] { return plain.load() == 1; }));
    // Unchanged after the restart, so a call that was handed over is not handed over again.
    EXPECT_EQ(elsewhere.load(), 2);
}

}  // namespace
}  // namespace korvane::av
