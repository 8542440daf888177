#pragma once
// CXPTimer: timers by id on a task. An object that needs timers derives from CXPTimer, sets timers
// with an interval (ms), an id and a one-shot flag, and receives OnTimer(id) on its task's thread.

#include "runtime/task/xp_real_timer.h"

namespace korvane::av {

class CXPTaskBase;

class CXPTimer : public CXPTimerBase {
public:
    // Takes a reference on task (may be null: the first SetTimer picks the calling thread's task);
    // multithread non-zero lets any thread set and kill the timers.
    explicit CXPTimer(int multithread = 0, CXPTaskBase* task = nullptr);
    CXPTimer(const CXPTimer&) = delete;
    CXPTimer& operator=(const CXPTimer&) = delete;
    // Kills every timer; calls still queued then reach nobody.
    ~CXPTimer() override;

    // Sets (or replaces) timer_id, due every interval_ms (once: a single time). Without a task and
    // off any task it logs "SetTimer Fail, Task = NULL" and does nothing.
    void SetTimer(unsigned int interval_ms, unsigned int timer_id, int once);
    // Kills timer_id (0xFFFFFFFF: every timer); does nothing without a task.
    void KillTimer(unsigned int timer_id);
    // Moves the timers to another task: the current task's timers are killed.
    void SetTimerTask(CXPTaskBase* task);

private:
    CXPRealTimer* m_engine;
    CXPTaskBase* m_task;
};

// Timers whose task is named at each SetTimer; set and killed from any thread.
class CXPTimer_MultiThread : public CXPTimerBase {
public:
    CXPTimer_MultiThread();
    CXPTimer_MultiThread(const CXPTimer_MultiThread&) = delete;
    CXPTimer_MultiThread& operator=(const CXPTimer_MultiThread&) = delete;
    // Kills every timer and detaches from the engine.
    ~CXPTimer_MultiThread() override;

    // Sets (or replaces) timer_id on task, due every interval_ms (once: a single time).
    void SetTimer(CXPTaskBase* task, unsigned int interval_ms, unsigned int timer_id, int once);
    // Kills timer_id (0xFFFFFFFF: every timer).
    void KillTimer(unsigned int timer_id);

private:
    CXPRealTimer* m_engine;
};

}  // namespace korvane::av
