#pragma once
// Adapters that re-deliver a sink interface's calls on a schedule's thread (in this system the main
// thread). While `deferred` is set every call is queued, also on the main thread, so a completion
// produced inside a public call reaches the application only at a later Poll.

#include <atomic>
#include <utility>

#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/av_object.h"
#include "runtime/sdk/av_task_schedule.h"
#include "runtime/task/asyn_call.h"

namespace korvane::av {

template <class Sink, class Schedule>
class AVAdapterOnThread : public Sink, public AVMultiThreadObject<Schedule>, public CAsynCall {
public:
    // Replaces the held sink (a dying sink is not held; the same sink again changes nothing).
    void SetSink(Sink* sink) { m_sink = sink; }
    // While set, every call is queued for the schedule's thread.
    void SetDeferred(bool deferred) { m_deferred.store(deferred); }
    bool IsDeferred() const { return m_deferred.load(); }

protected:
    // Queues fn for this adapter on the schedule's thread (always); false when the schedule is gone.
    template <class F>
    bool PostToThread(const char* name, F fn) {
        AVScopePtr<Schedule> schedule;
        if (!Schedule::GetInstance(schedule)) return false;
        schedule->PostTask(static_cast<AVMultiThreadObjectBase*>(this),
                           this->BindClosure(MakeClosure(name, std::move(fn))));
        return true;
    }
    // Runs fn now when on the schedule's thread, else queues it there; false when the schedule is gone.
    template <class F>
    bool RunOnThread(const char* name, F fn) {
        AVScopePtr<Schedule> schedule;
        if (!Schedule::GetInstance(schedule)) return false;
        if (schedule->IsOnThread()) {
            fn();
            return true;
        }
        schedule->PushTask(static_cast<AVMultiThreadObjectBase*>(this),
                           this->BindClosure(MakeClosure(name, std::move(fn))));
        return true;
    }

    std::atomic<bool> m_deferred{true};
    AVScopePtr<Sink> m_sink;
};

}  // namespace korvane::av
