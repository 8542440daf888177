/*
 * Tests the shared voice thread from outside: job order, queue growth, source signalling and
 * replacement after a stop. The tests share one process-wide helper, so a test can meet a queue
 * already used by an earlier one. A last posted job that sets a promise serves as a barrier: once
 * its future is ready, the jobs before it have run and their results can be read without a lock.
 */
#include "ptt/voice_thread_helper.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

namespace vyx::ptt {
namespace {

TEST(VoiceThreadHelperTest, RunsPostedWorkInOrderOnOneNamedThread) {
    auto helper = VoiceThreadHelper::thread();
    EXPECT_EQ(VoiceThreadHelper::thread(), helper);
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::promise<std::string> name;
    for (int i = 0; i < 50; ++i)
        helper->Post([&, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
        });
    // The constructor names the thread before thread() returns, so a job already sees the name.
    helper->Post([&] {
        char text[32] = {};
        pthread_getname_np(pthread_self(), text, sizeof text);
        name.set_value(text);
    });
    EXPECT_EQ(name.get_future().get(), "VoiceThreadHelp");
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_EQ(std::count(threads.begin(), threads.end(), threads[0]), 50);
}

TEST(VoiceThreadHelperTest, WorkPostedWhileTheThreadIsBusyKeepsItsOrderAsTheQueueWrapsAndGrows) {
    // Each round holds the thread in a job of its own while the round's jobs are posted, so they queue
    // up: the first rounds leave the queue's start part-way round, the later ones then wrap past its
    // end and make it grow while wrapped.
    auto helper = VoiceThreadHelper::thread();
    std::vector<int> order;
    int next = 0;
    // On a fresh queue of 16 slots the first round takes 12 (gate, 10 jobs, done), so the second
    // round's 11 run from slot 12 past the end to slot 6. The 40 jobs then force growth to 32 and
    // 64 slots, and the 100 to 128.
    for (const int count : {10, 9, 40, 5, 100}) {
        std::promise<void> go;
        std::shared_future<void> gate = go.get_future().share();
        helper->Post([gate] { gate.wait(); });
        for (int i = 0; i < count; ++i) helper->Post([&order, n = next++] { order.push_back(n); });
        go.set_value();
        std::promise<void> done;
        helper->Post([&] { done.set_value(); });
        done.get_future().wait();
        ASSERT_EQ(order.size(), static_cast<size_t>(next));
    }
    for (int i = 0; i < next; ++i) ASSERT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(VoiceThreadHelperTest, SignalledSourcesRunOnTheVoiceThreadUntilRemoved) {
    auto helper = VoiceThreadHelper::thread();
    std::atomic<int> runs{0};
    std::atomic<bool> onVoiceThread{false};
    VoiceThreadHelper::Source source([&] {
        onVoiceThread = helper->IsCurrent();
        ++runs;
    });
    source.Signal();  // before registration: runs once registered
    helper->AddSource(&source);
    std::promise<void> drained;
    // Run serves pending sources before it takes a job, so with this single source the barrier
    // cannot pass before its work has run.
    helper->Post([&] { drained.set_value(); });
    drained.get_future().wait();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(onVoiceThread.load());
    // A signal from another thread wakes the voice thread.
    std::thread([&] { source.Signal(); }).join();
    // No job marks the end of this run, so the count is polled, with 1000 waits of 1 ms before
    // giving up.
    for (int i = 0; i < 1000 && runs.load() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(runs.load(), 2);
    helper->RemoveSource(&source);
    // With no owner the signal only sets the pending flag; the barrier below gives the thread a
    // round in which a wrong third run would show.
    source.Signal();
    std::promise<void> after;
    helper->Post([&] { after.set_value(); });
    after.get_future().wait();
    EXPECT_EQ(runs.load(), 2);
}

TEST(VoiceThreadHelperTest, StopThreadLetsTheNextCallMakeANewThread) {
    auto first = VoiceThreadHelper::thread();
    std::promise<std::thread::id> firstId;
    first->Post([&] { firstId.set_value(std::this_thread::get_id()); });
    VoiceThreadHelper::stopThread();
    auto second = VoiceThreadHelper::thread();
    EXPECT_NE(first, second);
    std::promise<std::thread::id> secondId;
    second->Post([&] { secondId.set_value(std::this_thread::get_id()); });
    // The first job still runs because cancelling lets the queue drain. The local reference keeps
    // the first thread unjoined until the test ends, so its id cannot have been reused for the
    // second.
    EXPECT_NE(firstId.get_future().get(), secondId.get_future().get());
}

}  // namespace
}  // namespace vyx::ptt
