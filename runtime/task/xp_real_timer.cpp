/*
 * Keeps a table of live timers, each backed by a delayed call queued on a task. Setting a timer
 * queues the call and records its id, killing one cancels that id, and a firing looks its timer up
 * again before it notifies the host. Table changes happen under the optional lock, while
 * references are collected there and dropped after it is released.
 */
#include "runtime/task/xp_real_timer.h"

#include <pthread.h>

#include "runtime/base/xp_syslog.h"
#include "runtime/task/xp_task_base.h"

namespace korvane::av {

namespace {

constexpr const char* kTag = "Timer";

// Takes the engine's lock when it has one.
class MaybeLock {
public:
    explicit MaybeLock(std::mutex* m) : m_(m) {
        if (m_) m_->lock();
    }
    ~MaybeLock() {
        if (m_) m_->unlock();
    }

private:
    std::mutex* m_;
};

}  // namespace

CXPRealTimer::CXPRealTimer(int multithread)
    : m_lock(multithread ? std::make_unique<std::mutex>() : nullptr) {}

// Call with the lock held. It drops no reference itself: engine_refs and tasks collect what the
// caller must pass to Drop.
void CXPRealTimer::Remove(std::map<unsigned int, CXPTimerInfo>::iterator it, int& engine_refs,
                          std::vector<CXPTaskBase*>& tasks) {
    CXPTimerInfo& info = it->second;
    if (info.holds_engine) {
        info.holds_engine = 0;
        ++engine_refs;
    }
    // Cancelling only records the id for the task's loop, so a call already taken from the queue
    // can still reach TaskOnTimer.
    if (info.pending_id != 0) CXPTaskBase::CancelTask(info.task, info.pending_id);
    tasks.push_back(info.task);
    m_timers.erase(it);
}

// References are dropped outside the lock: the last one may destroy this engine or a task.
void CXPRealTimer::Drop(int engine_refs, std::vector<CXPTaskBase*>& tasks) {
    for (CXPTaskBase* task : tasks) {
        if (task) task->Release();
    }
    tasks.clear();
    while (engine_refs-- > 0) Release();
}

void CXPRealTimer::SetTimer(CXPTaskBase* task, unsigned int interval_ms, unsigned int timer_id, int once) {
    if (!task) return;
    int engine_refs = 0;
    std::vector<CXPTaskBase*> tasks;
    {
        // Without a lock the table is protected only by staying on the task's own thread.
        if (!m_lock && task->GetThreadId() != static_cast<uint32_t>(pthread_self())) {
            xpsyslog(esyslog_error, kTag, __LINE__, "SetTimer fail, in other thread curthread[%u] != [%u]",
                     static_cast<unsigned>(static_cast<uint32_t>(pthread_self())),
                     static_cast<unsigned>(task->GetThreadId()));
            return;
        }
        MaybeLock guard(m_lock.get());
        if (auto it = m_timers.find(timer_id); it != m_timers.end()) Remove(it, engine_refs, tasks);

        auto* arg = new CXPRealTimerArg(timer_id);
        // The token is the engine itself, so the queued call holds a reference of its own, apart
        // from the table entry's.
        CScopeCall call(SafeInstance(), this, &CXPRealTimer::TaskOnTimer, arg);
        arg->Release();
        // The call is queued before its entry exists. A firing cannot slip in between, because it
        // needs the lock held here or, without one, runs on this same thread.
        unsigned int pending =
            CXPTaskBase::PushDelayTask(task, call, interval_ms, once ? etask_mode_once : etask_mode_periodic);

        CXPTimerInfo& info = m_timers[timer_id];
        info.pending_id = pending;
        task->AddRef();
        info.task = task;
        info.once = once ? 1 : 0;
        if (!info.holds_engine) {
            AddRef();
            info.holds_engine = 1;
        }
    }
    // The new entry's references are already taken, so replacing a timer cannot bring a count to 0
    // here.
    Drop(engine_refs, tasks);
}

void CXPRealTimer::KillTimer(unsigned int timer_id) {
    int engine_refs = 0;
    std::vector<CXPTaskBase*> tasks;
    {
        MaybeLock guard(m_lock.get());
        if (timer_id == kAllTimers) {
            while (!m_timers.empty()) Remove(m_timers.begin(), engine_refs, tasks);
        } else if (auto it = m_timers.find(timer_id); it != m_timers.end()) {
            Remove(it, engine_refs, tasks);
        }
    }
    Drop(engine_refs, tasks);
}

int CXPRealTimer::TaskOnTimer(CRefCount* arg) {
    const unsigned int timer_id = static_cast<CXPRealTimerArg*>(arg)->m_timerId;
    int engine_refs = 0;
    std::vector<CXPTaskBase*> tasks;
    {
        MaybeLock guard(m_lock.get());
        auto it = m_timers.find(timer_id);
        // Reached when the timer was killed after its call had left the queue; the host is not
        // told.
        if (it == m_timers.end()) {
            xpsyslog(esyslog_notice, kTag, __LINE__, "Timer not Exist [%u]", timer_id);
            return 1;
        }
        if (it->second.once) {
            // The call is running now, so there is nothing left to cancel.
            it->second.pending_id = 0;
            // Copied because erase destroys the entry that it refers to.
            CXPTimerInfo info = it->second;
            m_timers.erase(it);
            if (info.holds_engine) ++engine_refs;
            tasks.push_back(info.task);
        }
    }
    // The running call's own token keeps this engine alive through Drop.
    Drop(engine_refs, tasks);
    // Called without the lock, which is not recursive, so OnTimer may set or kill timers. A
    // one-time timer has already left the table and can be set again under the same id.
    if (CXPTimerBase* host = m_host.load(std::memory_order_acquire)) host->OnTimer(timer_id);
    return 0;
}

}  // namespace korvane::av
