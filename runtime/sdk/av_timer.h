#pragma once
// AVTimer: millisecond timers of the SDK layer. The timer lives on the shared worker task (its ticks
// come from a CXPTimer of that task); start, stop and the final release may come from any thread and
// are carried over to the worker task. Owners wrap their callback in CAVTimerCallBackOnMainThread,
// which carries every tick over to the main-thread queue.

#include <atomic>
#include <cstdint>

#include "runtime/sdk/av_adapter_on_thread.h"
#include "runtime/sdk/av_object.h"
#include "runtime/sdk/av_thread_object.h"
#include "runtime/sdk/xp_task_manager.h"
#include "runtime/task/xp_timer.h"

namespace korvane::av {

// The tick interface; callback is the object through which the tick arrives.
class AVTimerCallBack : public AVObject {
public:
    virtual void OnTimer(AVTimerCallBack* callback) = 0;
};

// Carries each tick to the main thread (always queued) and hands it to the sink there.
class CAVTimerCallBackOnMainThread : public AVAdapterOnThread<AVTimerCallBack, AVMainThreadTaskSchedule> {
public:
    // Queues the tick for the next Poll.
    void OnTimer(AVTimerCallBack* callback) override;
    // On the main thread calls the sink's OnTimer with the sink itself; elsewhere queues first.
    void OnTimerInternal(const AVScopePtr<AVTimerCallBack>& holder,
                         const AVScopePtr<AVTimerCallBack>& callback);
};

class AVTimer : public AVWorkerThreadObjectRefCount, public CXPTimer {
public:
    // Ids: a process-wide counter from 0xE00000; each timer takes counter + 1, wrapping to 0xE00000
    // after 0xF00000.
    static constexpr uint32_t kFirstTimerIdBase = 0xE00000;
    static constexpr uint32_t kLastTimerId = 0xF00000;
    // The id that follows current.
    static uint32_t NextTimerId(uint32_t current) {
        return current + 1 > kLastTimerId ? kFirstTimerIdBase : current + 1;
    }

    // Arms the timer every interval_ms (once: a single tick); a started timer keeps its interval.
    void Start(uint32_t interval_ms, bool once);
    // Disarms the timer.
    void Stop();
    // The started flag (a snapshot; it changes only on the worker task).
    bool IsStart() const { return m_started.load(); }
    // This timer's id.
    uint32_t GetTimerId() const { return m_timerId; }

    // The CXPTimer tick (worker task): forwards a tick of this timer's id to the callback.
    void OnTimer(unsigned int timer_id) override;
    // Stops the timer and releases the callback on the worker task, then deletes it there.
    void DeleteObject() override;

private:
    friend bool CreateAVTimer(AVScopePtr<AVTimer>& out, AVTimerCallBack* callback);
    explicit AVTimer(AVTimerCallBack* callback);

    AVScopePtr<AVTimerCallBack> m_callback;
    uint32_t m_timerId;
    std::atomic<bool> m_started{false};
    CXPTaskShared m_task{XPTaskManager::kDefaultTask};
};

// Creates a stopped timer bound to callback; false when callback is null.
bool CreateAVTimer(AVScopePtr<AVTimer>& out, AVTimerCallBack* callback);

}  // namespace korvane::av
