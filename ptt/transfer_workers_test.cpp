/*
 * Exercises the worker pool with jobs that block, spin on the cancel flag or delete the pool
 * itself. Gate keeps its jobs waiting so that a test can see the thread bound reached before
 * Release lets them finish. WaitFor polls with a time limit, so a condition that never comes true
 * fails an assertion.
 */
#include "ptt/transfer_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vyx::ptt {
namespace {

// Waits up to 20 s for done().
template <class F>
bool WaitFor(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Asked once more, so that a condition met during the last sleep still counts.
    return done();
}

// Jobs that hold their worker until released, counting how many run at once.
struct Gate {
    std::mutex lock;
    std::condition_variable open;
    bool released = false;
    std::atomic<int> running{0}, most{0}, done{0};

    TransferWorkers::Job Job() {
        return [this](const std::atomic<bool>&) {
            const int now = ++running;
            // Raises most to now unless a larger value is already there. A failed exchange reloads
            // seen, so if 2 and 3 race, 3 remains whichever is stored first.
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            std::unique_lock<std::mutex> guard(lock);
            open.wait(guard, [&] { return released; });
            --running;
            ++done;
        };
    }
    void Release() {
        {
            // Set under the lock, so a job between its check of released and its wait cannot miss
            // the notification.
            std::lock_guard<std::mutex> guard(lock);
            released = true;
        }
        open.notify_all();
    }
};

TEST(TransferWorkersTest, ABurstRunsOnBoundedThreadsInItsTurn) {
    TransferWorkers workers(3);
    Gate gate;
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(workers.Post(gate.Job()));
    ASSERT_TRUE(WaitFor([&] { return gate.running == 3; }));
    // Reaching 3 does not prove the bound; the pause gives a fourth job time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(gate.running, 3) << "the rest wait for a free worker";
    EXPECT_EQ(workers.Threads(), 3u);
    gate.Release();
    ASSERT_TRUE(WaitFor([&] { return gate.done == 12; }));
    EXPECT_EQ(gate.most, 3);
    EXPECT_EQ(workers.Threads(), 3u) << "the threads are kept for the next burst";
}

TEST(TransferWorkersTest, ShutdownCancelsRunsTheQueueAndJoinsThenWorkStartsAgain) {
    TransferWorkers workers(2);
    std::atomic<int> started{0}, cancelled{0}, queuedRan{0};
    // Two exchanges that run until cancelled, and queued work behind them.
    for (int i = 0; i < 2; ++i)
        workers.Post([&](const std::atomic<bool>& cancel) {
            ++started;
            while (!cancel) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++cancelled;
        });
    for (int i = 0; i < 5; ++i)
        workers.Post([&](const std::atomic<bool>& cancel) {
            if (cancel) ++queuedRan;
        });
    // With both workers spinning, none of the five queued jobs can run before the cancel is
    // raised, so each of them must count itself in queuedRan.
    ASSERT_TRUE(WaitFor([&] { return started == 2; }));
    workers.Shutdown();
    EXPECT_EQ(cancelled, 2);
    EXPECT_EQ(queuedRan, 5) << "queued jobs run to their quick end, seeing the cancel";
    EXPECT_EQ(workers.Threads(), 0u);

    std::atomic<int> later{-1};
    // Starts at -1 to tell "not run yet" from the two flag values.
    ASSERT_TRUE(workers.Post([&](const std::atomic<bool>& cancel) { later = cancel ? 1 : 0; }));
    ASSERT_TRUE(WaitFor([&] { return later != -1; }));
    EXPECT_EQ(later, 0) << "a job after the shutdown is not cancelled";
}

TEST(TransferWorkersTest, TheLastJobMayDestroyTheWorkers) {
    auto* workers = new TransferWorkers(2);
    std::atomic<bool> gone{false};
    // Keeps one worker busy for 20 ms, so the deletion in the next job normally has another thread
    // to join besides its own to detach.
    workers->Post([&](const std::atomic<bool>&) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    workers->Post([&, workers](const std::atomic<bool>&) {
        delete workers;  // the owner released on a worker: its own thread is left to end
        // Still valid after the delete: the running closure lives in the worker loop's local
        // variable, not in the pool.
        gone = true;
    });
    EXPECT_TRUE(WaitFor([&] { return gone.load(); }));
}

}  // namespace
}  // namespace vyx::ptt
