#pragma once
// Thread-bound bases: objects registered with their thread's schedule for their whole life whose
// destruction happens on that thread. Destroy (plain objects) and DeleteObject (reference-counted
// ones, run by the last Release) delete at once on the owning thread and otherwise hop there. Once
// the singleton table is torn down (process exit) they delete nothing.

#include <utility>

#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/av_object.h"
#include "runtime/sdk/av_task_schedule.h"
#include "runtime/task/asyn_call.h"

namespace korvane::av {

class AVMainThreadObject : public AVMultiThreadObject<AVMainThreadTaskSchedule>, public CAsynCall {
public:
    // Deletes the object on the main thread.
    virtual void Destroy();

protected:
    // True on the main thread; elsewhere queues again there as this object's hop named name and
    // returns false (dropped without a main-thread schedule).
    template <class F>
    bool StayOnMainThread(const char* name, F again) {
        AVScopePtr<AVMainThreadTaskSchedule> schedule;
        if (!AVMainThreadTaskSchedule::GetInstance(schedule)) return false;
        if (schedule->IsOnThread()) return true;
        schedule->PushTask(this, BindClosure(MakeClosure(name, std::move(again))));
        return false;
    }
};

class AVMainThreadObjectRefCount : public AVObject,
                                   public AVMultiThreadObject<AVMainThreadTaskSchedule>,
                                   public CAsynCall {
public:
    // Deletes the object on the main thread.
    void DeleteObject() override;
};

class AVWorkerThreadObject : public AVMultiThreadObject<AVWorkerThreadTaskSchedule>, public CAsynCall {
public:
    // Deletes the object on the worker task.
    virtual void Destroy();
};

class AVWorkerThreadObjectRefCount : public AVObject,
                                     public AVMultiThreadObject<AVWorkerThreadTaskSchedule>,
                                     public CAsynCall {
public:
    // Deletes the object on the worker task.
    void DeleteObject() override;
};

}  // namespace korvane::av
