#pragma once
// A bounded set of worker threads for the voice-message transfers: jobs run in the order they were
// posted on at most a fixed number of threads, started as the work needs them. Shutdown raises the
// cancel flag (running exchanges watch it and end at once), lets the queued jobs run to their quick
// end, and joins every thread; the workers start again with the next job.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vyx::ptt {

class TransferWorkers {
public:
    explicit TransferWorkers(size_t maxThreads);
    // Shuts down.
    ~TransferWorkers();
    TransferWorkers(const TransferWorkers&) = delete;
    TransferWorkers& operator=(const TransferWorkers&) = delete;

    // A job gets the cancel flag, which it hands to the exchange it runs so that Shutdown stops it.
    using Job = std::function<void(const std::atomic<bool>& cancel)>;

    // Queues job; false when no thread could be started for it (the job is then dropped).
    bool Post(Job job);
    // Cancels, runs what is queued, and joins the threads. Called from one of the workers' own jobs,
    // that thread is left to end by itself.
    void Shutdown();
    // Threads started and not yet joined.
    size_t Threads() const;

private:
    struct State {
        std::mutex lock;
        std::condition_variable wake;
        std::deque<Job> queue;
        size_t idle = 0;
        bool stopping = false;
        std::atomic<bool> cancel{false};
    };
    static void Loop(std::shared_ptr<State> state);

    const size_t m_max;
    std::shared_ptr<State> m_state;  // shared with the threads, which may outlive a shutdown from inside
    mutable std::mutex m_threadsLock;
    std::vector<std::thread> m_threads;
};

}  // namespace vyx::ptt
