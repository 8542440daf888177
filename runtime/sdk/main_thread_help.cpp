/*
 * Hands calls from any thread to the thread that polls. PushTask appends a copy to a list under a
 * mutex; Poll swaps the list out and runs the calls with the mutex free. The main thread's id and
 * the flag that it is set are atomics, so reading them takes no lock.
 */
#include "runtime/sdk/main_thread_help.h"

#include <atomic>
#include <list>
#include <mutex>

#include "runtime/base/xp_thread_id.h"

namespace korvane::av {

namespace {

class MainThreadHelpImpl final : public MainThreadHelp {
public:
    MainThreadHelpImpl() = default;
    // Queued calls are released unrun (their targets' references dropped).
    ~MainThreadHelpImpl() {
        // Declared outside the locked block so that the calls are destroyed with the mutex free;
        // dropping a target's last reference can run foreign destructors.
        std::list<CScopeCall> discarded;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            discarded.swap(m_pending);
        }
    }

    bool Init() override {
        // exchange returns the old flag, so of several racing callers one stores its id.
        if (!m_inited.exchange(true)) m_mainThreadId.store(CurrentThreadId());
        return true;
    }
    bool InitTreadId() override {
        m_mainThreadId.store(CurrentThreadId());
        m_inited.store(true);
        return true;
    }
    void Poll() override {
        std::list<CScopeCall> local;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Calls pushed by a running call land in the emptied m_pending, so a call that pushes
            // itself again cannot keep this Poll from ending.
            local.swap(m_pending);
        }
        while (!local.empty()) {
            // The call and its references go before the next one runs.
            {
                CScopeCall call = std::move(local.front());
                local.pop_front();
                call();
            }
        }
    }
    uint32_t GetMainThreadId() override { return m_mainThreadId.load(); }
    bool PushTask(const CScopeCall& call) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pending.push_back(call);
        return true;
    }

private:
    std::mutex m_lock;
    std::atomic<uint32_t> m_mainThreadId{0};
    std::list<CScopeCall> m_pending;
    std::atomic<bool> m_inited{false};
};

}  // namespace

MainThreadHelp* MainThreadHelp::GetInstance() {
    static MainThreadHelpImpl instance;
    return &instance;
}

uint32_t CurrentThreadId() {
    return static_cast<uint32_t>(xpthread_selfid());
}

}  // namespace korvane::av
