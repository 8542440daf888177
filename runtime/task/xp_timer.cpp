/*
 * Fronts a timer engine: the objects here forward set and kill requests to it and register as its
 * host. CXPTimer also holds one counted task, given at construction, adopted by the first SetTimer
 * or swapped later, while the multi-thread variant takes a task with each call.
 */
#include "runtime/task/xp_timer.h"

#include "runtime/base/xp_syslog.h"
#include "runtime/task/xp_task_base.h"

namespace korvane::av {

CXPTimer::CXPTimer(int multithread, CXPTaskBase* task)
    : m_engine(new CXPRealTimer(multithread)), m_task(task) {
    if (m_task) m_task->AddRef();
    m_engine->SetHost(this);
}

CXPTimer::~CXPTimer() {
    // The host is detached before the release, which drops only this object's reference to the
    // engine.
    m_engine->KillTimer(CXPRealTimer::kAllTimers);
    m_engine->SetHost(nullptr);
    m_engine->Release();
    if (m_task) m_task->Release();
}

void CXPTimer::SetTimer(unsigned int interval_ms, unsigned int timer_id, int once) {
    if (!m_task) {
        CXPTaskBase* current = CXPTaskBase::GetCurrentTask();
        if (!current) {
            xpsyslog(esyslog_error, "Timer", __LINE__, "SetTimer Fail, Task = NULL");
            return;
        }
        // This reference is paired with the Release in SetTimerTask or the destructor.
        current->AddRef();
        m_task = current;
    }
    m_engine->SetTimer(m_task, interval_ms, timer_id, once);
}

void CXPTimer::KillTimer(unsigned int timer_id) {
    if (m_task) m_engine->KillTimer(timer_id);
}

void CXPTimer::SetTimerTask(CXPTaskBase* task) {
    if (task == m_task) return;
    // Timers are killed while m_task still names the old task, whose reference is dropped last.
    if (m_task) m_engine->KillTimer(CXPRealTimer::kAllTimers);
    if (task) task->AddRef();
    CXPTaskBase* old = m_task;
    m_task = task;
    if (old) old->Release();
}

CXPTimer_MultiThread::CXPTimer_MultiThread() : m_engine(new CXPRealTimer(1)) {
    m_engine->SetHost(this);
}

CXPTimer_MultiThread::~CXPTimer_MultiThread() {
    m_engine->KillTimer(CXPRealTimer::kAllTimers);
    m_engine->SetHost(nullptr);
    m_engine->Release();
}

void CXPTimer_MultiThread::SetTimer(CXPTaskBase* task, unsigned int interval_ms, unsigned int timer_id,
                                    int once) {
    m_engine->SetTimer(task, interval_ms, timer_id, once);
}

void CXPTimer_MultiThread::KillTimer(unsigned int timer_id) {
    m_engine->KillTimer(timer_id);
}

}  // namespace korvane::av
