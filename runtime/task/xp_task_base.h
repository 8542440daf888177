#pragma once
// CXPTaskBase: a named runtime thread that runs bound calls posted to it: immediate calls in posting
// order and delayed calls by due time, some periodic. Objects find their task through the calling
// thread's current-task slot, so posting from a task's own thread needs no task pointer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "runtime/base/strutf8.h"
#include "runtime/base/xpstl_list.h"
#include "runtime/base/xpstl_map.h"
#include "runtime/base/xpstl_set.h"
#include "runtime/task/ref_count.h"
#include "runtime/task/scope_call.h"
#include "runtime/task/xpthread.h"

namespace korvane::av {

// How a delayed call repeats: once, or periodic with its delay as the interval.
enum etask_mode : int {
    etask_mode_once = 0,
    etask_mode_periodic = 1,
};

// One queued call.
struct task_context {
    CScopeCall call;
    etask_mode mode = etask_mode_once;
    int64_t interval = 0;  // ms; the delay of a delayed call
    int64_t due = 0;       // on the millisecond tick; 0 for immediate calls
    uint32_t id = 0;
    // A call that runs on this task only while it runs: a stop takes it out and calls on_stop (when set).
    bool while_running = false;
    std::function<void()> on_stop;
};

// The queues of one task.
struct local_context {
    using task_list = xpstl::list<task_context>;

    local_context();
    // Empties the name, the id map, the cancelled set and both lists (releasing every queued call).
    ~local_context();

    task_list immediate;                       // posting order
    task_list delayed;                         // by due time, equal due times in posting order
    xpstl::set<unsigned int> cancelled;        // ids whose cancellation is pending
    xpstl::map<unsigned int, task_list*> ids;  // task id -> the list it waits in; 0 is reserved
    int32_t next_id = 1;
    xp::strutf8 name;
};

class CXPTaskBase : public CRefCountSafe {
public:
    // Count 1, not started. idle_ms is slept after a loop turn that ran nothing.
    CXPTaskBase(const char* name, uint32_t idle_ms, int priority);
    ~CXPTaskBase() override;

    // Release with the contract check: a running task must be stopped before its owner's last release.
    bool Release() override;

    // Starts the task's thread; false when already started or the thread cannot be created.
    bool Start();
    // Requests the stop. On the task's own thread the loop ends after the current turn; from another
    // thread it ends the thread and waits for it. False when not started.
    bool Stop();
    // Whether the thread runs and no stop was requested.
    bool IsStarted() const;
    // The task's name (empty when unnamed).
    const xp::strutf8& GetName() const;
    // The low 32 bits of the task thread's pthread_self() (0 before its loop first started).
    uint32_t GetThreadId() const { return m_threadId.load(std::memory_order_acquire); }

    // The calling thread's current task, or null (no reference taken).
    static CXPTaskBase* GetCurrentTask();
    // Queues an immediate call; its task id, or 0.
    static unsigned int PushTask(CXPTaskBase* task, const CScopeCall& call);
    static unsigned int PushTask(const CScopeCall& call);
    // Queues an immediate call that must not wait for a later start: refused (0) while the task
    // takes no such calls (see AcceptsCalls), so the caller runs or reroutes it; when the task stops
    // before reaching it, the stop takes it out and runs on_stop (if set) instead: on the task's own
    // thread as its loop ends, or on the stopping thread after the join when the loop ended first.
    // The call runs at most once either way. Its task id, or 0.
    static unsigned int PushTaskWhileRunning(CXPTaskBase* task, const CScopeCall& call,
                                             std::function<void()> on_stop);
    // Whether PushTaskWhileRunning takes calls: from Start until a stop is requested.
    bool AcceptsCalls();
    // Queues a call due delay_ms from now, once or periodic (interval delay_ms); its task id, or 0.
    static unsigned int PushDelayTask(CXPTaskBase* task, const CScopeCall& call, int64_t delay_ms,
                                      etask_mode mode);
    static unsigned int PushDelayTask(const CScopeCall& call, int64_t delay_ms, etask_mode mode);
    // Records id for cancellation at the task's next loop turn; false for a null task or id 0.
    static bool CancelTask(CXPTaskBase* task, unsigned int id);
    static bool CancelTask(unsigned int id);

    // One loop turn: pending cancellations, at most one immediate and one delayed call; whether a call ran.
    virtual bool Eachloop();
    // Hooks for derived tasks, called on the task thread around the main loop.
    virtual void OnStart() {}
    virtual void OnStop() {}
    // The thread body.
    virtual void Runloop();

private:
    unsigned int Queue(const CScopeCall& call, int64_t delay_ms, etask_mode mode, bool delayed,
                       std::function<void()>* on_stop = nullptr);
    // Under m_lock: whether PushTaskWhileRunning takes calls.
    void SetAccepting(bool accepting);
    // Once the task takes no such calls: takes out every queued PushTaskWhileRunning call and runs
    // its on_stop, in posting order, outside the lock (cancelled ones are only released).
    void HandOverStopped();
    // Under m_lock: the next free id, entered in the id map for list; 0 when ids run out.
    unsigned int AllocateId(local_context::task_list* list);
    // Under m_lock: inserts a delayed entry by due time (after entries with the same due time).
    void InsertDelayed(const task_context& entry);
    void ApplyCancellations();
    bool OnOwnThread() const;
    static int ThreadMain(void* task);

    int m_priority;
    std::atomic<uint32_t> m_threadId{0};
    std::atomic<xpthread_t> m_thread{nullptr};
    std::mutex m_lock;
    bool m_accepting = false;  // under m_lock
    local_context* m_context;
    uint32_t m_idleMs;
    std::atomic<uint8_t> m_stop{0};
    std::atomic<uint8_t> m_inLoop{0};
};

// Creates a stopped task with count 1.
CXPTaskBase* XPTaskCreate(const char* name, uint32_t idle_ms, int priority);

}  // namespace korvane::av
