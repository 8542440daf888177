#pragma once
// CXPRealTimer: the timer engine behind CXPTimer. Each live timer is one delayed bound call on a task;
// the engine keeps the table of live timers and outlives its owner while calls are queued, so a late
// firing after the owner is gone reaches nobody.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/task/ref_count.h"

namespace korvane::av {

class CXPTaskBase;

// Receives timer firings.
class CXPTimerBase {
public:
    virtual ~CXPTimerBase() = default;
    // Called on the timer's task thread when timer timer_id comes due.
    virtual void OnTimer(unsigned int timer_id) = 0;
};

// The argument of a queued timer call: the timer's id.
class CXPRealTimerArg : public CRefCount {
public:
    explicit CXPRealTimerArg(unsigned int timer_id) : m_timerId(timer_id) {}
    unsigned int m_timerId;
};

// One live timer.
struct CXPTimerInfo {
    CXPTaskBase* task = nullptr;  // holds a reference
    unsigned int pending_id = 0;  // the task id of the queued delayed call
    uint8_t once = 0;
    uint8_t holds_engine = 0;  // 1 while the entry holds a reference on the engine
};

class CXPRealTimer : public CRefCountSafe {
public:
    // Kills every timer.
    static constexpr unsigned int kAllTimers = 0xFFFFFFFF;

    // Count 1, empty table; with multithread set, a lock lets any thread set and kill timers.
    explicit CXPRealTimer(int multithread);

    // Sets the object notified on firing (null once the owner is gone).
    void SetHost(CXPTimerBase* host) { m_host.store(host, std::memory_order_release); }
    // Sets (or replaces) timer_id on task: due interval_ms from now, periodic unless once.
    // Without a lock it must be called on the task's own thread.
    void SetTimer(CXPTaskBase* task, unsigned int interval_ms, unsigned int timer_id, int once);
    // Kills timer_id (kAllTimers: every timer); an absent id does nothing.
    void KillTimer(unsigned int timer_id);
    // The bound operation of every queued timer call: 0 after notifying, 1 when the id is gone.
    int TaskOnTimer(CRefCount* arg);

private:
    // Takes the entry out of the table and cancels its pending call; returns what it held.
    void Remove(std::map<unsigned int, CXPTimerInfo>::iterator it, int& engine_refs,
                std::vector<CXPTaskBase*>& tasks);
    void Drop(int engine_refs, std::vector<CXPTaskBase*>& tasks);

    std::unique_ptr<std::mutex> m_lock;
    std::map<unsigned int, CXPTimerInfo> m_timers;
    std::atomic<CXPTimerBase*> m_host{nullptr};
};

}  // namespace korvane::av
