/*
 * Carries timer control to the worker task and ticks back out. Start, Stop and the final release
 * go through OnWorker, so after construction m_started and m_callback change on that one thread. A
 * tick reaches AVTimer::OnTimer there and goes to the callback; the main-thread adapter, when used
 * as callback, queues it once more for its sink.
 */
#include "runtime/sdk/av_timer.h"

#include "runtime/sdk/ac_closure.h"

namespace korvane::av {

namespace {

std::atomic<uint32_t> g_timerIdCounter{AVTimer::kFirstTimerIdBase};

uint32_t TakeTimerId() {
    // A failed exchange reloads current, so the next id is recomputed from the fresh counter.
    // After success current still holds the old value: 0xE00000 stores 0xE00001, and the return
    // computes that same 0xE00001.
    uint32_t current = g_timerIdCounter.load();
    while (!g_timerIdCounter.compare_exchange_weak(current, AVTimer::NextTimerId(current))) {
    }
    return AVTimer::NextTimerId(current);
}

// Runs fn now on the worker task, or pushes it there as a hop of timer named name.
template <class F>
void OnWorker(AVTimer* timer, const char* name, F fn) {
    AVScopePtr<AVWorkerThreadTaskSchedule> schedule;
    if (!AVWorkerThreadTaskSchedule::GetInstance(schedule)) return;
    if (schedule->IsOnThread()) {
        fn();
        return;
    }
    AVMultiThreadObjectBase* key = timer;
    schedule->PushTask(key, timer->BindClosure(MakeClosure(name, std::move(fn))));
}

}  // namespace

void CAVTimerCallBackOnMainThread::OnTimer(AVTimerCallBack* callback) {
    // The closure captures a bare this, so holder keeps the adapter alive until the queued tick
    // has run.
    AVScopePtr<AVTimerCallBack> holder(this);
    AVScopePtr<AVTimerCallBack> argument(callback);
    PostToThread("tag_ac_CAVTimerCallBackOnMainThreadOnTimerInternal",
                 [this, holder, argument] { OnTimerInternal(holder, argument); });
}

void CAVTimerCallBackOnMainThread::OnTimerInternal(const AVScopePtr<AVTimerCallBack>& holder,
                                                   const AVScopePtr<AVTimerCallBack>& callback) {
    RunOnThread("tag_ac_CAVTimerCallBackOnMainThreadOnTimerInternal", [this, holder, callback] {
        // The local pointer keeps the sink alive through its own callback, even if m_sink is
        // changed meanwhile.
        if (AVScopePtr<AVTimerCallBack> sink = m_sink) sink->OnTimer(sink.get());
    });
}

AVTimer::AVTimer(AVTimerCallBack* callback) : m_callback(callback), m_timerId(TakeTimerId()) {
    SetTimerTask(m_task.get());
}

bool CreateAVTimer(AVScopePtr<AVTimer>& out, AVTimerCallBack* callback) {
    if (!callback) return false;
    out.Attach(new AVTimer(callback));
    return true;
}

void AVTimer::Start(uint32_t interval_ms, bool once) {
    OnWorker(this, "tag_ac_AVTimerStart", [this, interval_ms, once] {
        if (m_started.load()) return;
        SetTimer(interval_ms, m_timerId, once ? 1 : 0);
        m_started.store(true);
    });
}

void AVTimer::Stop() {
    OnWorker(this, "tag_ac_AVTimerStop", [this] {
        if (!m_started.load()) return;
        KillTimer(m_timerId);
        m_started.store(false);
    });
}

void AVTimer::OnTimer(unsigned int timer_id) {
    if (timer_id != m_timerId) return;
    if (AVScopePtr<AVTimerCallBack> callback = m_callback) callback->OnTimer(callback.get());
}

void AVTimer::DeleteObject() {
    OnWorker(this, "tag_ac_AVTimerDeleteObject", [this] {
        if (m_started.load()) {
            KillTimer(m_timerId);
            m_started.store(false);
        }
        m_callback.reset();
        // Already on the worker here, so the base deletes the object at once; no member may be
        // touched afterwards.
        AVWorkerThreadObjectRefCount::DeleteObject();
    });
}

}  // namespace korvane::av
