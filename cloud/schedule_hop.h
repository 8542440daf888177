#pragma once
// Runs a step for an object on its schedule's thread: at once when the caller is already there,
// otherwise pushed as a hop that is dropped when the object has gone. False when the schedule itself
// is gone (process exit), in which case nothing runs.

#include <utility>

#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/av_task_schedule.h"

namespace korvane::av {

template <class Schedule, class Object, class F>
bool RunOnScheduleThread(Object* object, const char* name, F step) {
    AVScopePtr<Schedule> schedule;
    if (!Schedule::GetInstance(schedule)) return false;
    if (schedule->IsOnThread()) {
        step();
        return true;
    }
    AVMultiThreadObjectBase* key = object;
    schedule->PushTask(key, object->BindClosure(MakeClosure(name, std::move(step))));
    return true;
}

}  // namespace korvane::av
