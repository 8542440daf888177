#include "ptt/transfer_workers.h"

#include <system_error>

namespace vyx::ptt {

TransferWorkers::TransferWorkers(size_t maxThreads)
    : m_max(maxThreads == 0 ? 1 : maxThreads), m_state(std::make_shared<State>()) {}

TransferWorkers::~TransferWorkers() {
    Shutdown();
}

void TransferWorkers::Loop(std::shared_ptr<State> state) {
    std::unique_lock<std::mutex> guard(state->lock);
    for (;;) {
        ++state->idle;
        state->wake.wait(guard, [&] { return state->stopping || !state->queue.empty(); });
        --state->idle;
        if (state->queue.empty()) return;  // stopping, and nothing left to run
        Job job = std::move(state->queue.front());
        state->queue.pop_front();
        guard.unlock();
        job(state->cancel);
        job = nullptr;  // what the job holds is released outside the lock
        guard.lock();
    }
}

bool TransferWorkers::Post(Job job) {
    std::lock_guard<std::mutex> threads(m_threadsLock);
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->queue.push_back(std::move(job));
        // An idle thread takes it; otherwise a new one while the bound allows, else it waits its turn.
        if (m_state->idle >= m_state->queue.size() || m_threads.size() >= m_max) {
            m_state->wake.notify_one();
            return true;
        }
    }
    try {
        m_threads.emplace_back(&TransferWorkers::Loop, m_state);
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (!m_threads.empty()) return true;  // a running thread will take it
        m_state->queue.pop_back();
        return false;
    }
    return true;
}

void TransferWorkers::Shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(m_threadsLock);
        threads.swap(m_threads);
    }
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->stopping = true;
        m_state->cancel = true;
    }
    m_state->wake.notify_all();
    for (std::thread& t : threads) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();  // the thread's loop holds the state and ends after this job
        else
            t.join();
    }
    // A fresh state for later jobs; a detached thread keeps the old one.
    std::lock_guard<std::mutex> guard(m_threadsLock);
    m_state = std::make_shared<State>();
}

size_t TransferWorkers::Threads() const {
    std::lock_guard<std::mutex> guard(m_threadsLock);
    return m_threads.size();
}

}  // namespace vyx::ptt
